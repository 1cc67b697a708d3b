// SPDX-License-Identifier: MIT
// The mesh file: one JSON document for every host of a mesh (docs/schema/mesh.schema.json
// describes it, docs/mesh.md shows it), read into the hosts, the tests and the groups that pair
// the hosts up for the tests.
//
//   {"hosts":[{"name":"a","address":"10.0.0.1"},...],
//    "tests":[{"name":"loss","type":"loss","repeat":300,"slip":60,"rate":1000,"duration":10}],
//    "groups":[{"name":"all","type":"mesh","members":["a","b","c"],"tests":["loss"]}]}
//
// ReadMesh takes any bytes: a document that is not such a mesh is refused with one line that
// names the place ("hosts[2].address: ..."), never thrown. Each test's settings are read by the
// options' own declarations, as the runs that it starts will read them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mesh/Mesh.h"

namespace quillmere::cli::mesh {

// The largest file read: a mesh of thousands of hosts fits many times over.
inline constexpr std::size_t MaxMeshBytes = 4u << 20;

// Where the file's keys are.
struct TMeshPlace {
  std::string Folder;  // of the mesh file: a relative key_file is read from here
  // The agent's own --key-file: the key of a host for which the file names none (the mesh's
  // key, when every agent holds the same); key_id NAME is NAME.key beside it.
  std::string OwnKey;
};

struct TMeshRead {
  std::optional<TMesh> Mesh;  // none: Error says why
  std::string Error;
};

TMeshRead ReadMesh(std::string_view text, const TMeshPlace& place);

// The file at `path` (at most MaxMeshBytes) read as ReadMesh reads; a relative key_file is
// read from its folder.
TMeshRead ReadMeshFile(const std::string& path, const std::string& ownKey);

// The folder of a path ("." for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace quillmere::cli::mesh
