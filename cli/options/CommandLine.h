// SPDX-License-Identifier: MIT
// quillmere-cli's command line read into its options record, and the help of its commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "options/Options.h"

namespace quillmere::cli {

struct TParsed {
  std::optional<TOptions> Options;  // none: Error holds the one-line reason
  std::string Error;
};

// Reads the arguments after the program name. Settings are range- and address-checked here,
// so nothing is sent for a command line that is refused.
TParsed ParseOptions(const std::vector<std::string>& args);

// The help of the named command (its options, one a line, with meaning, range and default), or
// with an empty or unknown name the list of commands.
std::string HelpText(const std::string& command);

}  // namespace quillmere::cli
