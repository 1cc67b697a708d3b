// SPDX-License-Identifier: MIT
#include "options/CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "options/Commands.h"
#include "options/OptionReader.h"

namespace quillmere::cli {
namespace {

TParsed Refuse(std::string why) { return {std::nullopt, std::move(why)}; }

TParsed Help(std::string command) {
  TOptions o;
  o.HelpCommand = std::move(command);
  return {o, {}};
}

const TCommandEntry* Find(const std::string& name) {
  for (const TCommandEntry& c : Commands()) {
    if (name == c.Name) return &c;
  }
  return nullptr;
}

const TCommandEntry* Find(TCommand command) {
  for (const TCommandEntry& c : Commands()) {
    if (command == c.Command) return &c;
  }
  return nullptr;
}

// One command's options, declared on their own onto `into`.
struct TDeclared {
  CLI::App App;
  TOptionReader Reader{App};
  TDeclared(const TCommandEntry& command, TOptions& into) {
    App.name(command.Name);
    command.Declare(Reader, into);
  }
};

// An argument as an unknown option's name: without the value of the attached form.
std::string OptionName(std::string arg) {
  if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos)
    arg.resize(eq);
  return arg;
}

// CLI11's own order of work: the arguments reversed. "--name=" becomes "--name" and an empty
// value, since CLI11 would take the next argument as the value instead.
std::vector<std::string> ForCli11(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& arg : args) {
    if (arg.size() > 3 && arg.rfind("--", 0) == 0 && arg.find('=') == arg.size() - 1) {
      out.push_back(arg.substr(0, arg.size() - 1));
      out.emplace_back();
    } else {
      out.push_back(arg);
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

TParsed ParseSettings(TCommand command, const nlohmann::json& carried,
                      const nlohmann::json& forced) {
  const TCommandEntry* c = Find(command);
  if (!c || !carried.is_object() || !forced.is_object()) return Refuse("a request of no command");
  TOptions o;
  o.Command = command;
  TDeclared declared(*c, o);
  for (const auto& [fields, carriedOnly] : {std::pair{&carried, true}, std::pair{&forced, false}}) {
    for (const auto& [key, value] : fields->items()) {
      if (std::string refusal = declared.Reader.Take(key, value, carriedOnly); !refusal.empty())
        return Refuse(refusal);
    }
  }
  if (std::string refusal = declared.Reader.Read(); !refusal.empty()) return Refuse(refusal);
  if (std::string refusal = c->Rules(o); !refusal.empty()) return Refuse(refusal);
  return {o, {}};
}

nlohmann::ordered_json SettingsRecord(const TOptions& options) {
  const TCommandEntry* c = Find(options.Command);
  if (!c) return nlohmann::ordered_json::object();
  // The declarations bind to a copy, whose values they show as they are.
  TOptions copy = options;
  return TDeclared(*c, copy).Reader.Record();
}

const char* CommandName(TCommand command) {
  const TCommandEntry* c = Find(command);
  return c ? c->Name : "";
}

std::vector<std::string> CarriedKeys(TCommand command) {
  const TCommandEntry* c = Find(command);
  if (!c) return {};
  TOptions o;
  return TDeclared(*c, o).Reader.CarriedKeys();
}

std::string HelpText(const std::string& command) {
  if (const TCommandEntry* c = Find(command)) {
    TOptions o;
    CLI::App app;
    TOptionReader reader(app);
    c->Declare(reader, o);
    std::string text = "Usage: quillmere-cli " + command +
                       (*c->Synopsis != '\0' ? std::string(" ") + c->Synopsis : "") + "\n" +
                       "quillmere-cli " + command + ": " + c->Summary + ".\n";
    if (const std::string lines = reader.HelpLines(); !lines.empty())
      text += "\nOptions:\n" + lines + "  -h, --help            this help\n";
    if (*c->Notes != '\0') text += std::string("\n") + c->Notes;
    return text;
  }
  std::string text =
      "Usage: quillmere-cli COMMAND [OPTION]...\n"
      "Measures what a LAN carries between two hosts with numbered UDP test datagrams to UDP\n"
      "port 1500: the headless companion of the window quillmere.\n"
      "\n"
      "Commands:\n";
  for (const TCommandEntry& c : Commands()) {
    std::string line = "  " + std::string(c.Name);
    line.resize(10, ' ');
    text += line + c.Summary + "\n";
  }
  return text +
         "\n"
         "  quillmere-cli COMMAND --help   the command's options, one a line\n"
         "  quillmere-cli --version        the version\n"
         "  quillmere-cli --help           this list\n"
         "\n"
         "Whole numbers and seconds may carry one leading '+'; each option may be given once.\n"
         "Exit codes: 0 done, 1 a set-up or a lookup failed, 2 the command line was refused.\n";
}

TParsed ParseOptions(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::string names;
    for (const TCommandEntry& c : Commands()) names += std::string(c.Name) + ", ";
    return Refuse("missing command (" + names + "--version, --help)");
  }
  TOptions o;
  CLI::App app;
  app.set_help_flag("--help,-h");
  app.allow_extras();
  app.require_subcommand(0, 1);
  const CLI::Option* version = app.add_flag("--version");
  app.add_subcommand("help")->allow_extras();

  std::vector<std::unique_ptr<TOptionReader>> readers;
  for (const TCommandEntry& c : Commands()) {
    CLI::App* command = app.add_subcommand(c.Name);
    command->set_help_flag("--help,-h");
    command->allow_extras();
    readers.push_back(std::make_unique<TOptionReader>(*command));
    c.Declare(*readers.back(), o);
  }

  try {
    app.parse(ForCli11(args));
  } catch (const CLI::CallForHelp&) {
    // The help of the command named first, if any.
    return Help(Find(args[0]) ? args[0] : std::string());
  } catch (const CLI::ArgumentMismatch& e) {
    const std::string what = e.what();
    if (what.ends_with(" was given a disallowed flag override"))
      return Refuse("--" + what.substr(0, what.find(' ')) + " takes no value");
    // CLI11 takes the next argument as a value whatever it is: only the last can lack one.
    return Refuse("missing value for " + OptionName(args.back()));
  } catch (const CLI::ParseError& e) {
    return Refuse(e.what());
  }

  const std::vector<CLI::App*> chosen = app.get_subcommands();
  const std::vector<std::string> rest = app.remaining();
  if (version->count() != 0) {
    if (!rest.empty()) return Refuse("unknown option for --version: " + rest[0]);
    if (!chosen.empty()) return Refuse("unknown option for --version: " + chosen[0]->get_name());
    o.Command = TCommand::Version;
    return {o, {}};
  }
  if (!rest.empty()) return Refuse("unknown command: " + rest[0]);
  if (chosen.empty()) return Refuse("unknown command: " + args[0]);
  CLI::App& command = *chosen[0];
  if (command.get_name() == "help") {
    const std::vector<std::string> named = command.remaining();
    return Help(!named.empty() && Find(named[0]) ? named[0] : std::string());
  }
  if (const auto unknown = command.remaining(); !unknown.empty())
    return Refuse("unknown option for " + command.get_name() + ": " + OptionName(unknown[0]));

  const auto commands = Commands();
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (command.get_name() != commands[i].Name) continue;
    o.Command = commands[i].Command;
    if (std::string refusal = readers[i]->Read(); !refusal.empty()) return Refuse(refusal);
    if (std::string refusal = commands[i].Rules(o); !refusal.empty()) return Refuse(refusal);
  }
  return {o, {}};
}

}  // namespace quillmere::cli
