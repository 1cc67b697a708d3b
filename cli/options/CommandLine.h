// SPDX-License-Identifier: MIT
// quillmere-cli's command line read into its options record, and the help of its commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "options/Options.h"

namespace quillmere::cli {

struct TParsed {
  std::optional<TOptions> Options;  // none: Error holds the one-line reason
  std::string Error;
};

// Reads the arguments after the program name. Settings are range- and address-checked here,
// so nothing is sent for a command line that is refused.
TParsed ParseOptions(const std::vector<std::string>& args);

// The settings of a command given as fields (an agent's request, the runs it pairs with), each
// read by its option's own reader as ParseOptions reads the option, then the command's rules:
// `carried` may hold only the options that a request may carry (TOptionReader::Carried),
// `forced` any of the command's. Keys as the start record's ("expect_dscp"); a field of the
// wrong type or an unknown one is refused, never thrown.
TParsed ParseSettings(TCommand command, const nlohmann::json& carried,
                      const nlohmann::json& forced = nlohmann::json::object());

// Every option of the command that `options` are for, with its value in them: the start
// record's settings (TOptionReader::Record).
nlohmann::ordered_json SettingsRecord(const TOptions& options);

// The command's name ("tx"), as its line in the list of commands gives it.
const char* CommandName(TCommand command);

// The keys that a request for the command may carry.
std::vector<std::string> CarriedKeys(TCommand command);

// The help of the named command (its options, one a line, with meaning, range and default), or
// with an empty or unknown name the list of commands.
std::string HelpText(const std::string& command);

}  // namespace quillmere::cli
