// What the run says, each sentence in one row of app/texts.def, and how
// the facts the replacement reports are worded with them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "os/process.h"
#include "replace/replacement.h"

namespace tolvek {

enum class Text {
#define TEXT(name, text) name,
#include "app/texts.def"
#undef TEXT
};

// The sentence with its facts in place of {1}, {2}, ...
std::string Say(Text text, std::initializer_list<std::string_view> facts = {});

// The system's reason for an error code, or its number where the system
// has no text for it.
std::string Reason(Process& process, int error);

// What the replacement was doing when it failed: "cannot ...".
Text Saying(Attempt attempt);

// The lines of a warning, each "NAME: what", with the system's reason
// after it where there is one; `file` is the name as given of the file
// the warning is about.
void SayWarning(const Warning& warning, std::string_view file, Process& process,
                std::vector<std::string>* lines);

}  // namespace tolvek
