/*
 * Collects LAME's reports into the TLameMessages of the innermost live scope on the calling
 * thread. Each scope makes itself the thread's target and puts back the one before it when it
 * ends. Each report is formatted into a fixed buffer, trimmed and counted, and only the first
 * report's text is kept.
 */
#include "core/lame/LameMessages.h"

#include <cstdio>

namespace {

// The messages of this thread's innermost live scope, or null outside any scope.
thread_local TLameMessages* CurrentMessages = nullptr;

// LAME's messages are a line or two; a longer one is cut here.
constexpr std::size_t MessageLimit = 512;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

__attribute__((format(printf, 1, 0))) void CollectLameReport(const char* format, va_list args)
{
    TLameMessages* messages = CurrentMessages;
    if (messages == nullptr || format == nullptr) {
        return;
    }
    char text[MessageLimit];
    // vsnprintf cuts a longer text to MessageLimit - 1 characters and still ends it with a
    // terminator. A negative result (a formatting error) or an empty text adds nothing.
    const int written = std::vsnprintf(text, sizeof text, format, args);
    if (written > 0) {
        messages->Add(text);
    }
}

void DropLameReport(const char*, va_list) {}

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
    // Only the first non-blank message keeps its text; later ones only raise the count.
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

std::string DecoderWarningsSuffix(int32_t count)
{
    if (count <= 0) {
        return std::string();
    }
    return "; " + std::to_string(count) + (count == 1 ? " decoder warning" : " decoder warnings");
}
