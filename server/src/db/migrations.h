// Numbered steps of the schema. A database file keeps the number of the last step it has in
// PRAGMA user_version; at start the service applies the later steps in order, each in one transaction together
// with its new number, so a file written by an earlier version is upgraded in place. A file whose number is
// newer than this build knows is refused before anything is written to it.
#pragma once

#include <span>
#include <stdexcept>
#include <string>

#include "db/connection.h"

namespace ilvara::server::db {

struct Migration {
  int version;
  const char* what;
  const char* sql;
};

struct NewerSchemaError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::span<const Migration> migrations();
// The number this build brings files to.
int schema_version();
// user_version of the file at `path` (0 when there is no file), read without changing the file.
int stored_version(const std::string& path);
// Throws NewerSchemaError when the file's number is newer than schema_version().
void refuse_newer(const std::string& path);
// Applies the steps the connection's database lacks.
void migrate(Conn& c);

}  // namespace ilvara::server::db
