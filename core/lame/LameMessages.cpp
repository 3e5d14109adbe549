#include "core/lame/LameMessages.h"

#include "core/lame/LameLoader.h"

#include <cstdarg>
#include <cstdio>

namespace {

thread_local TLameMessages* CurrentMessages = nullptr;

// LAME's messages are a line or two; a longer one is cut here.
constexpr std::size_t MessageLimit = 512;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

__attribute__((format(printf, 1, 0))) void CollectReport(const char* format, va_list args)
{
    TLameMessages* messages = CurrentMessages;
    if (messages == nullptr || format == nullptr) {
        return;
    }
    char text[MessageLimit];
    const int written = std::vsnprintf(text, sizeof text, format, args);
    if (written > 0) {
        messages->Add(text);
    }
}

void DropReport(const char*, va_list) {}

} // namespace

void TLameMessages::Add(std::string text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    if (begin == end) {
        return;
    }
    if (count_ == 0) {
        first_ = text.substr(begin, end - begin);
    }
    ++count_;
}

TLameMessageScope::TLameMessageScope(TLameMessages& messages) : previous_(CurrentMessages)
{
    CurrentMessages = &messages;
}

TLameMessageScope::~TLameMessageScope()
{
    CurrentMessages = previous_;
}

void InstallDecoderReports(hip_t hip)
{
    const TLameApi& lame = Lame();
    if (hip == nullptr || lame.hip_set_errorf == nullptr || lame.hip_set_msgf == nullptr ||
        lame.hip_set_debugf == nullptr) {
        return;
    }
    lame.hip_set_errorf(hip, &CollectReport);
    lame.hip_set_msgf(hip, &CollectReport);
    lame.hip_set_debugf(hip, &DropReport);
}

void InstallEncoderReports(lame_t gfp)
{
    const TLameApi& lame = Lame();
    if (gfp == nullptr || lame.lame_set_errorf == nullptr || lame.lame_set_msgf == nullptr ||
        lame.lame_set_debugf == nullptr) {
        return;
    }
    lame.lame_set_errorf(gfp, &CollectReport);
    lame.lame_set_msgf(gfp, &CollectReport);
    lame.lame_set_debugf(gfp, &DropReport);
}

std::string DecoderWarningsSuffix(int32_t count)
{
    if (count <= 0) {
        return std::string();
    }
    return "; " + std::to_string(count) + (count == 1 ? " decoder warning" : " decoder warnings");
}
