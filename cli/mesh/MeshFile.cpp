// SPDX-License-Identifier: MIT
#include "mesh/MeshFile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <set>

#include "IpAddress.h"
#include "mesh/TestSettings.h"

namespace quillmere::cli::mesh {
namespace {

using nlohmann::json;

// Hosts, groups and tests a file may hold: far beyond any mesh that its hosts could run.
constexpr std::size_t MaxHosts = 10000;
constexpr std::size_t MaxGroups = 1000;
constexpr std::size_t MaxTests = 100;
constexpr double LongestSchedule = 30 * 86400.0;  // seconds of a repeat, a slip or a retry
constexpr std::size_t LongestName = 63;
// Objects and lists within each other: a mesh needs four; a value nested far deeper would cost
// a deep recursion wherever it is copied.
constexpr int DeepestNesting = 16;

// Whether brackets outside strings nest deeper than `most`.
bool NestedDeeper(std::string_view text, int most) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > most) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

// One object of the file, read a key at a time: each reader says what is wrong at its place,
// and Rest() refuses the keys nobody took.
class TObject {
 public:
  TObject(const json& value, std::string where) : FValue(value), FWhere(std::move(where)) {
    if (!value.is_object()) FError = (FWhere.empty() ? "the mesh" : FWhere) + ": must be an object";
  }

  const std::string& Error() const { return FError; }
  std::string At(const std::string& key) const { return FWhere.empty() ? key : FWhere + "." + key; }

  // The value of key; none when absent (an error when required).
  const json* Find(const char* key, bool required) {
    if (!FError.empty()) return nullptr;
    FTaken.insert(key);
    const auto found = FValue.find(key);
    if (found != FValue.end()) return &*found;
    if (required) FError = At(key) + ": missing";
    return nullptr;
  }

  void Fail(const std::string& key, const std::string& why) {
    if (FError.empty()) FError = At(key) + ": " + why;
  }

  void Text(const char* key, std::string& into, bool required) {
    const json* v = Find(key, required);
    if (!v) return;
    if (!v->is_string()) return Fail(key, "must be a text");
    into = v->get<std::string>();
  }

  void Whole(const char* key, std::int32_t& into, std::int32_t min, std::int32_t max) {
    const json* v = Find(key, false);
    if (!v) return;
    if (!v->is_number_integer() || v->get<double>() < min || v->get<double>() > max)
      return Fail(key,
                  "must be a whole number " + std::to_string(min) + ".." + std::to_string(max));
    into = static_cast<std::int32_t>(v->get<std::int64_t>());
  }

  void Seconds(const char* key, double& into, bool required, bool zero) {
    const json* v = Find(key, required);
    if (!v) return;
    const double s = v->is_number() ? v->get<double>() : -1;
    if (!(zero ? s >= 0 : s > 0) || s > LongestSchedule)
      return Fail(key, std::string("must be seconds ") + (zero ? "from 0" : "above 0") +
                           ", at most 30 days");
    into = s;
  }

  void Names(const char* key, std::vector<std::string>& into, bool required);

  // The keys not taken, when `settings` is null; else they go there.
  void Rest(json* settings) {
    if (!FError.empty()) return;
    for (const auto& [key, value] : FValue.items()) {
      if (FTaken.count(key) != 0) continue;
      if (!settings) return Fail(key, "no such key here");
      (*settings)[key] = value;
    }
  }

 private:
  const json& FValue;
  const std::string FWhere;
  std::string FError;
  std::set<std::string> FTaken;
};

// A name of a host, test or group: it becomes a label of the metrics and a word of the log.
bool IsName(const std::string& text) {
  if (text.empty() || text.size() > LongestName || text[0] == '.' || text[0] == '-') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

constexpr const char* NameRule = "must be a name of 1..63 letters, digits, '.', '_' and '-'";

void TObject::Names(const char* key, std::vector<std::string>& into, bool required) {
  const json* v = Find(key, required);
  if (!v) return;
  if (!v->is_array() || v->size() > MaxHosts) return Fail(key, "must be a list of names");
  std::set<std::string> seen;
  for (const json& item : *v) {
    if (!item.is_string() || !IsName(item.get<std::string>())) return Fail(key, NameRule);
    if (!seen.insert(item.get<std::string>()).second)
      return Fail(key, "names " + item.get<std::string>() + " twice");
    into.push_back(item.get<std::string>());
  }
}

// The list under key, each item read by `read` at its place ("hosts[2]").
template <class T, class TRead>
std::string List(TObject& top, const char* key, std::size_t most, std::vector<T>& into,
                 TRead read) {
  const json* list = top.Find(key, true);
  if (!top.Error().empty()) return top.Error();
  if (!list->is_array() || list->size() > most)
    return top.At(key) + ": must be a list of at most " + std::to_string(most);
  std::set<std::string> names;
  for (std::size_t i = 0; i < list->size(); ++i) {
    T item;
    if (std::string error =
            read((*list)[i], std::string(key) + "[" + std::to_string(i) + "]", item);
        !error.empty())
      return error;
    if (!names.insert(item.Name).second)
      return std::string(key) + "[" + std::to_string(i) + "].name: " + item.Name + " twice";
    into.push_back(std::move(item));
  }
  return {};
}

// key_id or key_file of an object: the key's path, or "" when it names none.
std::string Key(TObject& o, const TMeshPlace& place, std::string& into) {
  std::string id, file;
  o.Text("key_id", id, false);
  o.Text("key_file", file, false);
  if (!o.Error().empty()) return o.Error();
  if (!id.empty() && !file.empty()) return o.At("key_id") + ": give key_id or key_file, not both";
  if (!id.empty()) {
    if (!IsName(id)) return o.At("key_id") + ": " + NameRule;
    if (place.OwnKey.empty())
      return o.At("key_id") + ": needs the agent's --key-file, beside which its keys are";
    into = FolderOf(place.OwnKey) + "/" + id + ".key";
  } else if (!file.empty()) {
    if (file.find('\0') != std::string::npos) return o.At("key_file") + ": not a file name";
    into = file[0] == '/' ? file : place.Folder + "/" + file;
  }
  return {};
}

std::string ReadHost(const json& value, const std::string& where, const TMeshPlace& place,
                     THost& h) {
  TObject o(value, where);
  o.Text("name", h.Name, true);
  o.Text("address", h.Address, true);
  o.Whole("agent_port", h.AgentPort, 1, 65535);
  o.Whole("stamp_port", h.StampPort, 1, 65535);
  if (std::string error = Key(o, place, h.KeyFile); !error.empty()) return error;
  o.Rest(nullptr);
  if (!o.Error().empty()) return o.Error();
  if (!IsName(h.Name)) return o.At("name") + ": " + NameRule;
  // One host's own address: what its agent listens on and its test traffic goes to.
  const std::optional<std::uint32_t> ip = ParseIPv4(h.Address);
  if (!ip || *ip == 0 || *ip == 0xFFFFFFFFu || IsMulticastAddress(*ip) || (ntohl(*ip) >> 24) == 0)
    return o.At("address") + ": must be one host's IPv4 address, not \"" + h.Address.substr(0, 64) +
           "\"";
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &*ip, text, sizeof text);
  h.Address = text;
  return {};
}

std::string ReadTest(const json& value, const std::string& where, TTest& t) {
  TObject o(value, where);
  std::string type;
  o.Text("name", t.Name, true);
  o.Text("type", type, true);
  if (!o.Error().empty()) return o.Error();
  if (!IsName(t.Name)) return o.At("name") + ": " + NameRule;
  if (type == "loss" || type == "throughput") {
    t.Type = type == "loss" ? TTestType::Loss : TTestType::Throughput;
    o.Seconds("repeat", t.Repeat, true, false);
    o.Seconds("slip", t.Slip, false, true);
  } else if (type == "latency") {
    t.Type = TTestType::Latency;
  } else {
    return o.At("type") + ": must be loss, latency or throughput";
  }
  o.Rest(&t.Settings);
  if (!o.Error().empty()) return o.Error();
  if (std::string refusal = CheckSettings(t); !refusal.empty()) return where + ": " + refusal;
  return {};
}

std::string ReadGroup(const json& value, const std::string& where, TGroup& g) {
  TObject o(value, where);
  std::string type;
  o.Text("name", g.Name, true);
  o.Text("type", type, true);
  o.Names("tests", g.Tests, true);
  if (!o.Error().empty()) return o.Error();
  if (!IsName(g.Name)) return o.At("name") + ": " + NameRule;
  if (type == "mesh" || type == "random") {
    g.Type = type == "mesh" ? TGroupType::Mesh : TGroupType::Random;
    o.Names("members", g.Members, true);
    if (g.Type == TGroupType::Random) {
      g.Peers = 1;
      o.Find("peers", true);
      o.Whole("peers", g.Peers, 1, static_cast<std::int32_t>(MaxHosts));
    }
  } else if (type == "disjoint") {
    g.Type = TGroupType::Disjoint;
    o.Names("a", g.A, true);
    o.Names("b", g.B, true);
  } else if (type == "star") {
    g.Type = TGroupType::Star;
    o.Text("center", g.Center, true);
    o.Names("members", g.Members, true);
  } else {
    return o.At("type") + ": must be mesh, disjoint, star or random";
  }
  o.Rest(nullptr);
  return o.Error();
}

// Every name a group uses is a host or a test of the file; no host is on both sides.
std::string CheckGroups(const TMesh& m) {
  std::set<std::string> hosts, tests;
  for (const THost& h : m.Hosts) hosts.insert(h.Name);
  for (const TTest& t : m.Tests) tests.insert(t.Name);
  for (std::size_t i = 0; i < m.Groups.size(); ++i) {
    const TGroup& g = m.Groups[i];
    const std::string where = "groups[" + std::to_string(i) + "]";
    for (const auto* list : {&g.Members, &g.A, &g.B}) {
      for (const std::string& name : *list) {
        if (hosts.count(name) == 0) return where + ": no host " + name;
      }
    }
    if (g.Type == TGroupType::Star) {
      if (hosts.count(g.Center) == 0) return where + ".center: no host " + g.Center;
      if (std::count(g.Members.begin(), g.Members.end(), g.Center) != 0)
        return where + ": the center " + g.Center + " is one of its members too";
    }
    for (const std::string& name : g.A) {
      if (std::count(g.B.begin(), g.B.end(), name) != 0)
        return where + ": " + name + " is on both sides";
    }
    for (const std::string& name : g.Tests) {
      if (tests.count(name) == 0) return where + ".tests: no test " + name;
    }
  }
  return {};
}

std::string ReadDocument(const json& document, const TMeshPlace& place, TMesh& m) {
  TObject top(document, "");
  top.Find("$schema", false);  // an editor's, not ours
  const json* retry = top.Find("retry", false);
  if (!top.Error().empty()) return top.Error();
  if (retry) {
    TObject r(*retry, "retry");
    r.Seconds("first", m.RetryFirst, false, false);
    r.Seconds("max", m.RetryMax, false, false);
    r.Rest(nullptr);
    if (!r.Error().empty()) return r.Error();
    if (m.RetryMax < m.RetryFirst) return "retry.max: must be at least retry.first";
  }
  std::string meshKey;
  if (std::string error = Key(top, place, meshKey); !error.empty()) return error;
  if (std::string error = List(top, "hosts", MaxHosts, m.Hosts,
                               [&place](const json& v, const std::string& where, THost& h) {
                                 return ReadHost(v, where, place, h);
                               });
      !error.empty())
    return error;
  if (std::string error = List(top, "tests", MaxTests, m.Tests, ReadTest); !error.empty())
    return error;
  if (std::string error = List(top, "groups", MaxGroups, m.Groups, ReadGroup); !error.empty())
    return error;
  top.Rest(nullptr);
  if (!top.Error().empty()) return top.Error();
  std::set<std::string> addresses;
  for (THost& h : m.Hosts) {
    if (!addresses.insert(h.Address).second) return "hosts: two hosts at " + h.Address;
    if (h.KeyFile.empty()) h.KeyFile = meshKey.empty() ? place.OwnKey : meshKey;
  }
  return CheckGroups(m);
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

TMeshRead ReadMesh(std::string_view text, const TMeshPlace& place) {
  if (text.size() > MaxMeshBytes) return {std::nullopt, "larger than 4 MiB"};
  if (NestedDeeper(text, DeepestNesting))
    return {std::nullopt, "nested deeper than " + std::to_string(DeepestNesting)};
  const json document = json::parse(text.begin(), text.end(), nullptr, false);
  if (document.is_discarded()) return {std::nullopt, "not JSON"};
  TMesh mesh;
  if (std::string error = ReadDocument(document, place, mesh); !error.empty())
    return {std::nullopt, error};
  return {std::move(mesh), {}};
}

TMeshRead ReadMeshFile(const std::string& path, const std::string& ownKey) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {std::nullopt, std::strerror(errno)};
  std::string text;
  char buffer[65536];
  ssize_t got = 0;
  while (text.size() <= MaxMeshBytes && (got = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  const int error = errno;
  close(fd);
  if (got < 0) return {std::nullopt, std::strerror(error)};
  return ReadMesh(text, {FolderOf(path), ownKey});
}

}  // namespace quillmere::cli::mesh
