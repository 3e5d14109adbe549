/*
 * Writes the fields of a TMp3Info as JSON members in a fixed key order, without braces, so the
 * caller can open an object and append members of its own. Each member goes through AppendKey,
 * which decides from the last character of out whether a comma is needed. Text is written through
 * AppendJsonText.
 */
#include "cli/InfoJson.h"

#include "core/json/JsonText.h"

#include <charconv>
#include <cmath>

namespace {

void AppendKey(std::string& out, const char* key)
{
    // No comma goes after an empty buffer, an opening brace or a comma. For example, "{" becomes
    // {"path": and {"a":1 becomes {"a":1,"b":.
    if (!out.empty() && out.back() != '{' && out.back() != ',') {
        out += ',';
    }
    out += '"';
    out += key;
    out += "\":";
}

void AppendText(std::string& out, const char* key, const std::string& text)
{
    AppendKey(out, key);
    AppendJsonText(out, text);
}

void AppendInt(std::string& out, const char* key, int64_t value)
{
    AppendKey(out, key);
    out += std::to_string(value);
}

void AppendBool(std::string& out, const char* key, bool value)
{
    AppendKey(out, key);
    out += value ? "true" : "false";
}

// The shortest text that reads back as the same double; JSON has no NaN or infinity.
void AppendDouble(std::string& out, const char* key, double value)
{
    AppendKey(out, key);
    // NaN and infinities are written as 0, because JSON cannot hold them.
    if (!std::isfinite(value)) {
        out += '0';
        return;
    }
    char buffer[64];
    // to_chars with no format writes the shortest round-trip form, and 64 characters hold any
    // double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

} // namespace

void AppendInfoJsonMembers(std::string& out, const std::string& path, const TMp3Info& info)
{
    AppendText(out, "path", path);
    AppendBool(out, "valid", info.valid);
    AppendText(out, "error", info.error);
    AppendInt(out, "mpeg", info.mpeg);
    AppendInt(out, "bitrate", info.bitrate);
    // A mode outside mmUnknown..mmABR is written as unknown, which keeps the index within the
    // names.
    const bool knownMode = info.mode >= mmUnknown && info.mode <= mmABR;
    AppendText(out, "mode", Mp3ModeNames[static_cast<size_t>(knownMode ? info.mode : mmUnknown)]);
    AppendInt(out, "sampleRate", info.sampleRate);
    AppendInt(out, "channels", info.channels);
    AppendDouble(out, "duration", info.duration);
    AppendInt(out, "id3v2", info.id3v2);
    AppendBool(out, "id3v1", info.id3v1);
    AppendInt(out, "audioStart", info.audioStart);
    AppendInt(out, "audioEnd", info.audioEnd);
    AppendInt(out, "delay", info.delay);
    AppendInt(out, "padding", info.padding);
    AppendText(out, "encoder", info.encoder);
    AppendDouble(out, "promisedSeconds", info.promisedSeconds);
    // Damage outside mdNone..mdHole is written as none, for the same reason.
    const bool knownDamage = info.damage >= mdNone && info.damage <= mdHole;
    AppendText(out, "damage",
               Mp3DamageNames[static_cast<size_t>(knownDamage ? info.damage : mdNone)]);
    AppendText(out, "damageText", DamageText(info));
}
