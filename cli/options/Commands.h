// SPDX-License-Identifier: MIT
// The commands of quillmere-cli, one entry each: its name, its options (declared once, which
// makes its help too), the rules over them once they are read, and its help texts. A new
// command is a new entry; a new option is one declaration in its command's Declare.
#pragma once

#include <span>
#include <string>

#include "options/OptionReader.h"
#include "options/Options.h"

namespace quillmere::cli {

struct TCommandEntry {
  const char* Name;
  TCommand Command;
  // Declares the command's options, bound to the record that the parse fills.
  void (*Declare)(TOptionReader& reader, TOptions& options);
  // Once every given option was read (and the reader's rules passed): what the command settles
  // and checks over them; the refusal, or empty.
  std::string (*Rules)(TOptions& options);
  const char* Synopsis;  // the usage line after the command's name
  const char* Summary;   // its line in the list of commands
  const char* Notes;     // what its help says below the options; may be empty
};

std::span<const TCommandEntry> Commands();

}  // namespace quillmere::cli
