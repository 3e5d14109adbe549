// What LAME reports while it decodes and encodes one file ("hip: bitstream problem, resyncing...",
// "big_values too large!"), collected for that file's log line instead of going to standard error.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

// The complaints of one conversion: how many, and the first one's text.
class TLameMessages
{
public:
    // Adds one message; surrounding white space is trimmed, an empty message is not counted.
    void Add(std::string text);
    int32_t Count() const { return count_; }
    const std::string& First() const { return first_; }

private:
    int32_t count_ = 0;
    std::string first_;
};

// While a scope lives, what LAME reports on this thread goes to its messages. LAME's report
// functions take no context of their own, and LAME calls them on the thread that called into it,
// so a per-thread target keeps two conversions on two threads apart. Scopes nest.
class TLameMessageScope
{
public:
    explicit TLameMessageScope(TLameMessages& messages);
    ~TLameMessageScope();
    TLameMessageScope(const TLameMessageScope&) = delete;
    TLameMessageScope& operator=(const TLameMessageScope&) = delete;

private:
    TLameMessages* previous_;
};

// The report functions handed to LAME (its lame_report_function): the first adds the message to
// the current scope's messages (outside any scope it is dropped), the second drops every message.
void CollectLameReport(const char* format, va_list args);
void DropLameReport(const char* format, va_list args);

// "; 3 decoder warnings" ("; 1 decoder warning"), or empty for none: the end of a log line.
std::string DecoderWarningsSuffix(int32_t count);
