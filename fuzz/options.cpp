// SPDX-License-Identifier: MIT
// quillmere-cli's command line: any arguments (the bytes cut at each zero byte) into the option
// reader, which answers with options or a reason and never throws; and the help it names.
#include "FuzzInput.h"
#include "options/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = quillmere::fuzz::Split(data, size, '\0');
  const quillmere::cli::TParsed parsed = quillmere::cli::ParseOptions(args);
  if (!parsed.Options && parsed.Error.empty()) __builtin_trap();  // a refusal gives its reason
  (void)quillmere::cli::HelpText(args.front());
  return 0;
}
