// SPDX-License-Identifier: MIT
#include "mesh/MeshFile.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quillmere::cli::mesh {
namespace {

// Checks ReadMesh, which turns the JSON text of a mesh into hosts, tests and groups, or else into
// one error line that begins with the place of the mistake. Most cases put their text together
// with Hosts and Mesh, read it against Place, and look at read.Mesh for success and read.Error for
// the reason. Place holds the folder from which a relative key_file is taken, and the agent's own
// key, whose folder is where a key_id is looked up. The last tests read real files, through
// ReadMesh with the text of each and through ReadMeshFile with a path.
const TMeshPlace Place{"/etc/quillmere", "/run/credentials/agent.key"};

// A bare "hosts" member without the outer braces, so that a case can set other top-level keys
// beside it, as the retry case does. Neither host names a key or a port, so both take the
// defaults.
std::string Hosts() {
  return R"("hosts":[{"name":"a","address":"192.0.2.1"},{"name":"b","address":"192.0.2.2"}])";
}

// A document of two hosts, the tests and groups given.
std::string Mesh(const std::string& tests, const std::string& groups) {
  // Each argument is pasted as the inside of a JSON list: an empty string gives an empty list, and
  // two objects need their own comma between them.
  return "{" + Hosts() + R"(,"tests":[)" + tests + R"(],"groups":[)" + groups + "]}";
}

// A valid test for the cases about groups, so that the error they get comes from the group and not
// from the tests list.
const std::string Loss = R"({"name":"loss","type":"loss","repeat":60})";

// Host a gives only what it must and shows the defaults, b sets its ports and a key id, c sets a
// key file. One document thus covers each way a host gets its key while the mesh has a key of its
// own.
TEST(MeshFileTest, ReadsHostsTestsAndGroups) {
  const TMeshRead read = ReadMesh(
      R"({"hosts":[{"name":"a","address":"010.0.0.1"},
                   {"name":"b","address":"10.0.0.2","agent_port":1601,"stamp_port":8620,
                    "key_id":"b"},
                   {"name":"c","address":"10.0.0.3","key_file":"keys/c.key"}],
          "key_file":"/etc/quillmere/mesh.key",
          "retry":{"first":0.5,"max":8},
          "tests":[{"name":"loss","type":"loss","repeat":300,"slip":60,"rate":1000},
                   {"name":"rtt","type":"latency","rate":20}],
          "groups":[{"name":"g","type":"disjoint","a":["a"],"b":["b","c"],"tests":["loss"]},
                    {"name":"r","type":"random","members":["a","b","c"],"peers":1,
                     "tests":["rtt"]}]})",
      Place);
  // Must stop the test on failure, since the next line dereferences the optional.
  ASSERT_TRUE(read.Mesh) << read.Error;
  const TMesh& m = *read.Mesh;
  ASSERT_EQ(m.Hosts.size(), 3u);
  // The address as the decimal reading gives it, never octal.
  EXPECT_EQ(m.Hosts[0].Address, "10.0.0.1");
  // Host a names no ports, so these two are the defaults; 862 is the well-known port of TWAMP and
  // STAMP.
  EXPECT_EQ(m.Hosts[0].AgentPort, 1501);
  EXPECT_EQ(m.Hosts[0].StampPort, 862);
  EXPECT_EQ(m.Hosts[1].AgentPort, 1601);
  EXPECT_EQ(m.Hosts[1].StampPort, 8620);
  // Each host's key: its own id beside the agent's key, its own file from the mesh file's
  // folder, else the mesh's key.
  EXPECT_EQ(m.Hosts[0].KeyFile, "/etc/quillmere/mesh.key");
  // The folder of the agent's key, /run/credentials, plus the id and ".key". The host's own key_id
  // wins over the mesh's key_file.
  EXPECT_EQ(m.Hosts[1].KeyFile, "/run/credentials/b.key");
  // A relative path is joined to the first part of Place, not to the working directory or the
  // agent key's folder.
  EXPECT_EQ(m.Hosts[2].KeyFile, "/etc/quillmere/keys/c.key");
  EXPECT_EQ(m.RetryFirst, 0.5);
  EXPECT_EQ(m.RetryMax, 8);
  ASSERT_EQ(m.Tests.size(), 2u);
  EXPECT_EQ(m.Tests[0].Type, TTestType::Loss);
  EXPECT_EQ(m.Tests[0].Repeat, 300);
  EXPECT_EQ(m.Tests[0].Slip, 60);
  // Only what the reader does not take for itself stays in Settings: name, type, repeat and slip
  // are gone, and rate is left for the run's own options.
  EXPECT_EQ(m.Tests[0].Settings, (nlohmann::json{{"rate", 1000}}));
  EXPECT_EQ(m.Tests[1].Type, TTestType::Latency);
  ASSERT_EQ(m.Groups.size(), 2u);
  EXPECT_EQ(m.Groups[0].Type, TGroupType::Disjoint);
  EXPECT_EQ(m.Groups[0].B, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(m.Groups[1].Type, TGroupType::Random);
  EXPECT_EQ(m.Groups[1].Peers, 1);
}

// The last step of the fallback: neither the host nor the mesh names a key, so the agent's key
// path is taken unchanged.
TEST(MeshFileTest, WithoutAMeshKeyAHostsKeyIsTheAgentsOwn) {
  const TMeshRead read = ReadMesh(Mesh("", ""), Place);
  ASSERT_TRUE(read.Mesh) << read.Error;
  EXPECT_EQ(read.Mesh->Hosts[1].KeyFile, "/run/credentials/agent.key");
}

// What is refused, and the line that says where.
TEST(MeshFileTest, RefusesWithTheReasonAndThePlace) {
  struct TCase {
    std::string Text;
    std::string Error;
  };
  // The indexes in the errors count from 0, so hosts[1] is the second host. A mistake in a test's
  // settings is reported against the test as a whole, in the words of the option check, hence
  // "tests[0]:" without a field after it.
  const TCase cases[] = {
      {"", "not JSON"},
      {"[]", "the mesh: must be an object"},
      {"{\"hosts\":[],\"tests\":[]}", "groups: missing"},
      {"{\"hosts\":{},\"tests\":[],\"groups\":[]}", "hosts: must be a list of at most 10000"},
      {R"({"hosts":[{"name":"a","address":"192.0.2.1","adress":"x"}],"tests":[],"groups":[]})",
       "hosts[0].adress: no such key here"},
      {R"({"hosts":[{"name":"a b","address":"192.0.2.1"}],"tests":[],"groups":[]})",
       "hosts[0].name: must be a name of 1..63 letters, digits, '.', '_' and '-'"},
      {R"({"hosts":[{"name":"a","address":"192.0.2.1"},{"name":"a","address":"192.0.2.2"}],
           "tests":[],"groups":[]})",
       "hosts[1].name: a twice"},
      {R"({"hosts":[{"name":"a","address":"192.0.2.1"},{"name":"b","address":"192.0.2.1"}],
           "tests":[],"groups":[]})",
       "hosts: two hosts at 192.0.2.1"},
      // Not one host's: a test would flood a segment or go nowhere.
      {R"({"hosts":[{"name":"a","address":"255.255.255.255"}],"tests":[],"groups":[]})",
       "hosts[0].address: must be one host's IPv4 address, not \"255.255.255.255\""},
      {R"({"hosts":[{"name":"a","address":"239.1.2.3"}],"tests":[],"groups":[]})",
       "hosts[0].address: must be one host's IPv4 address, not \"239.1.2.3\""},
      {R"({"hosts":[{"name":"a","address":"0.0.0.7"}],"tests":[],"groups":[]})",
       "hosts[0].address: must be one host's IPv4 address, not \"0.0.0.7\""},
      {R"({"hosts":[{"name":"a","address":"a.example"}],"tests":[],"groups":[]})",
       "hosts[0].address: must be one host's IPv4 address, not \"a.example\""},
      {R"({"hosts":[{"name":"a","address":"192.0.2.1","agent_port":0}],"tests":[],"groups":[]})",
       "hosts[0].agent_port: must be a whole number 1..65535"},
      {R"({"hosts":[{"name":"a","address":"192.0.2.1","key_id":"a","key_file":"a.key"}],
           "tests":[],"groups":[]})",
       "hosts[0].key_id: give key_id or key_file, not both"},
      // A key id is a name: never a path out of the keys' folder.
      {R"({"hosts":[{"name":"a","address":"192.0.2.1","key_id":"../x"}],"tests":[],"groups":[]})",
       "hosts[0].key_id: must be a name of 1..63 letters, digits, '.', '_' and '-'"},
      {Mesh(R"({"name":"x","type":"jitter"})", ""),
       "tests[0].type: must be loss, latency or throughput"},
      {Mesh(R"({"name":"l","type":"loss"})", ""), "tests[0].repeat: missing"},
      {Mesh(R"({"name":"l","type":"loss","repeat":0})", ""),
       "tests[0].repeat: must be seconds above 0, at most 30 days"},
      {Mesh(R"({"name":"l","type":"loss","repeat":10,"slip":-1})", ""),
       "tests[0].slip: must be seconds from 0, at most 30 days"},
      // A test says how it measures, never where its datagrams go.
      {Mesh(R"({"name":"l","type":"loss","repeat":10,"dest":"198.51.100.7"})", ""),
       "tests[0]: a tx request has no field \"dest\""},
      {Mesh(R"({"name":"l","type":"loss","repeat":10,"rate":"fast"})", ""),
       "tests[0]: \"rate\" must be a whole number"},
      {Mesh(R"({"name":"l","type":"loss","repeat":10,"size":20})", ""),
       "tests[0]: --size must be a whole number 54..1518, not \"20\""},
      {Mesh(R"({"name":"r","type":"latency","repeat":10})", ""),
       "tests[0]: a latency test has no setting \"repeat\""},
      {Mesh(R"({"name":"r","type":"latency","dest":"198.51.100.7"})", ""),
       "tests[0]: a latency test has no setting \"dest\""},
      {Mesh(R"({"name":"t","type":"throughput","repeat":10,"agent":"198.51.100.7"})", ""),
       "tests[0]: a throughput test has no setting \"agent\""},
      {Mesh(Loss, R"({"name":"g","type":"ring","members":[],"tests":[]})"),
       "groups[0].type: must be mesh, disjoint, star or random"},
      {Mesh(Loss, R"({"name":"g","type":"mesh","members":["a","c"],"tests":["loss"]})"),
       "groups[0]: no host c"},
      {Mesh(Loss, R"({"name":"g","type":"mesh","members":["a","a"],"tests":["loss"]})"),
       "groups[0].members: names a twice"},
      {Mesh(Loss, R"({"name":"g","type":"mesh","members":["a","b"],"tests":["rtt"]})"),
       "groups[0].tests: no test rtt"},
      {Mesh(Loss, R"({"name":"g","type":"star","center":"a","members":["a","b"],"tests":[]})"),
       "groups[0]: the center a is one of its members too"},
      {Mesh(Loss, R"({"name":"g","type":"disjoint","a":["a","b"],"b":["b"],"tests":[]})"),
       "groups[0]: b is on both sides"},
      {Mesh(Loss, R"({"name":"g","type":"random","members":["a","b"],"tests":[]})"),
       "groups[0].peers: missing"},
      {"{" + Hosts() + R"(,"tests":[],"groups":[],"retry":{"first":5,"max":1}})",
       "retry.max: must be at least retry.first"},
      {"{\"a\":" + std::string(20, '[') + std::string(20, ']') + "}", "nested deeper than 16"},
  };
  for (const TCase& c : cases) {
    const TMeshRead read = ReadMesh(c.Text, Place);
    EXPECT_FALSE(read.Mesh) << c.Text;
    // The whole line is compared, so a change of wording in the reader has to be made here too.
    EXPECT_EQ(read.Error, c.Error) << c.Text;
  }
}

// The agent's key path is empty here, so there is no folder in which to find the id's key. The
// refusal comes even with an empty host list, so it does not wait for a host that would use the
// key.
TEST(MeshFileTest, AKeyIdNeedsTheAgentsOwnKeyBesideWhichItIs) {
  const TMeshRead read =
      ReadMesh(R"({"hosts":[],"tests":[],"groups":[],"key_id":"mesh"})", {"/etc", ""});
  EXPECT_EQ(read.Error, "key_id: needs the agent's --key-file, beside which its keys are");
}

// A file that cannot be opened gives an empty string, which ReadMesh refuses as "not JSON".
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files that the schema's test holds to docs/schema/mesh.schema.json: the reader takes
// the same ones and refuses the same ones.
TEST(MeshFileTest, TakesTheFilesTheSchemaTakesAndRefusesTheOthers) {
  DIR* folder = opendir(QUILLMERE_MESH_FILES);
  // Stops here on a wrong folder, because readdir must not be called with a null pointer.
  ASSERT_NE(folder, nullptr) << QUILLMERE_MESH_FILES;
  int files = 0;
  while (const dirent* entry = readdir(folder)) {
    // Copied, since the next readdir may overwrite the entry.
    const std::string name = entry->d_name;
    // Also skips "." and "..", which readdir returns like any other entry.
    if (!name.ends_with(".json")) continue;
    ++files;
    const TMeshRead read = ReadMesh(FileText(std::string(QUILLMERE_MESH_FILES) + "/" + name),
                                    {QUILLMERE_MESH_FILES, "/etc/quillmere/agent.key"});
    // The file's name carries the expected verdict: "good-" must be read, and every other .json
    // file must be refused. A new sample needs no change here, only the right prefix.
    if (name.starts_with("good-")) {
      EXPECT_TRUE(read.Mesh) << name << ": " << read.Error;
    } else {
      EXPECT_FALSE(read.Mesh) << name;
    }
  }
  closedir(folder);
  // Without this, a folder with no samples would pass with nothing checked; at least three are
  // wanted.
  EXPECT_GT(files, 2);
}

TEST(MeshFileTest, ReadsAFileFromItsFolderAndSaysWhyNot) {
  const std::string path = std::string(QUILLMERE_MESH_FILES) + "/good-every-kind.json";
  // Here only the agent's key is given beside the path: the folder for relative key files comes
  // from the path itself, as the keys/c.key check below shows.
  const TMeshRead read = ReadMeshFile(path, "/etc/quillmere/agent.key");
  ASSERT_TRUE(read.Mesh) << read.Error;
  EXPECT_EQ(read.Mesh->Hosts[2].KeyFile, std::string(QUILLMERE_MESH_FILES) + "/keys/c.key");
  // The system's own text for ENOENT, passed on as the error.
  EXPECT_EQ(ReadMeshFile("/nonexistent/mesh.json", "").Error, "No such file or directory");
}

}  // namespace
}  // namespace quillmere::cli::mesh
