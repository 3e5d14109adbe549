/*
 * Builds the document in out_ as members arrive. first_ holds one flag per open object or array:
 * its size sets the indent, and its last flag tells NextLine whether a comma is due. Each Open,
 * Strings or Ints call is balanced by End, and Finish closes the object that the constructor
 * opened.
 */
#include "core/json/PrettyWriter.h"

#include "core/json/JsonText.h"

TPrettyWriter::TPrettyWriter()
{
    out_ += "{";
    first_.push_back(true);
}

void TPrettyWriter::Open(std::string_view name)
{
    Name(name) += "{";
    first_.push_back(true);
}

void TPrettyWriter::Close()
{
    End('}');
}

void TPrettyWriter::Int(std::string_view name, int32_t value)
{
    Name(name) += std::to_string(value);
}

void TPrettyWriter::Bool(std::string_view name, bool value)
{
    Name(name) += value ? "true" : "false";
}

void TPrettyWriter::Text(std::string_view name, std::string_view value)
{
    AppendJsonText(Name(name), value);
}

void TPrettyWriter::Strings(std::string_view name, const std::vector<std::string>& values)
{
    Name(name) += "[";
    first_.push_back(true);
    for (const auto& value : values) {
        NextLine();
        AppendJsonText(out_, value);
    }
    End(']');
}

void TPrettyWriter::Ints(std::string_view name, const std::vector<int32_t>& values)
{
    Name(name) += "[";
    first_.push_back(true);
    for (const int32_t value : values) {
        NextLine();
        out_ += std::to_string(value);
    }
    End(']');
}

std::string TPrettyWriter::Finish()
{
    End('}');
    out_ += "\r\n";
    // The text is moved out, not copied; the writer's buffer is left in a valid but unspecified
    // state.
    return std::move(out_);
}

std::string& TPrettyWriter::Name(std::string_view name)
{
    NextLine();
    // Names are escaped without the UTF-8 repair that values get through AppendJsonText.
    AppendJsonString(out_, name);
    out_ += " : ";
    return out_;
}

void TPrettyWriter::NextLine()
{
    // Example: the second member one level deep is preceded by ",\r\n" and two spaces.
    out_ += first_.back() ? "\r\n" : ",\r\n";
    first_.back() = false;
    out_.append(2 * first_.size(), ' ');
}

void TPrettyWriter::End(char bracket)
{
    // The level is popped before indenting, so the bracket lines up with its member's name; an
    // empty array thus closes on the line after "[".
    first_.pop_back();
    out_ += "\r\n";
    out_.append(2 * first_.size(), ' ');
    out_ += bracket;
}
