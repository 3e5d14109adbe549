// A JSON document written by hand, laid out for people to read and edit: the settings file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Pretty printing: one member per line, two spaces per level, " : " after the name, a comma after
// every member but the last of its object, CR LF after every line. An opening brace or bracket ends
// its member's line; the line break before each member or element is written when it comes, so an
// empty array closes on the next line. Strings that are not UTF-8 are made so, since one of them
// would make the whole document unreadable.
class TPrettyWriter
{
public:
    TPrettyWriter();
    void Open(std::string_view name);
    void Close();
    void Int(std::string_view name, int32_t value);
    void Bool(std::string_view name, bool value);
    void Text(std::string_view name, std::string_view value);
    void Strings(std::string_view name, const std::vector<std::string>& values);
    void Ints(std::string_view name, const std::vector<int32_t>& values);
    // The document, its outermost object closed.
    std::string Finish();

private:
    std::string& Name(std::string_view name);
    // Ends the previous line (with its comma unless it opened this object) and indents the next.
    void NextLine();
    void End(char bracket);

    std::string out_;
    std::vector<bool> first_;
};
