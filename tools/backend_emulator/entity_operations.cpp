// Copyright 2026 The Brenvik Authors.
// The Object and File groups: entity objects, and entity files with their three-step upload
// whose PUT addresses the emulator serves itself.

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "api_error.h"
#include "operations.h"
#include "platform/backend_client/wire_names.h"
#include "secrets.h"

namespace brenvik::tools::emulator {
namespace {

namespace f = backend_client::wire::field;
namespace wv = backend_client::wire::value;

// The error messages in CheckFileNames and ReadObjectChange spell out this limit and must change
// with it.
constexpr std::size_t kMaxObjectNameLength = 100;

Json EntityJson(const EntityKey& entity) { return {{f::kId, entity.id}, {f::kType, entity.type}}; }

// The title player that the call's entity token belongs to.
TitlePlayer TokenPlayer(CallContext& call) {
  // The session holds only the entity id, while the lookup below needs the type as well, so the
  // type is read first. The call must carry a session. No row means that the token's player does
  // not exist in this title.
  auto row =
      call.db.Query("SELECT entity_type FROM title_players WHERE title_id = ? AND entity_id = ?",
                    call.title_id, call.session->entity_id);
  if (!row.Step()) throw ApiError(ErrorCode::kEntityTokenInvalid, "The entity token is not valid");
  return *FindTitlePlayerByEntity(call.db, call.title_id,
                                  EntityKey{call.session->entity_id, row.Text(0)});
}

// The entity that the call may write: its own, or (objects only) one granted by the admin
// surface. Anything else is NotAuthorized.
TitlePlayer WritableEntity(CallContext& call, const EntityKey& target, bool allow_grants) {
  TitlePlayer own = TokenPlayer(call);
  if (own.entity == target) return own;
  if (allow_grants) {
    auto grant = call.db.Query(
        "SELECT 1 FROM object_grants WHERE title_id = ? AND writer_id = ? AND target_id = ?",
        call.title_id, own.entity.id, target.id);
    if (grant.Step()) {
      // A grant names its target by id alone, so the full key must still resolve to a player of
      // this title. If it does not, the call ends in the same NotAuthorized as without a grant.
      if (auto player = FindTitlePlayerByEntity(call.db, call.title_id, target)) return *player;
    }
  }
  throw ApiError(ErrorCode::kNotAuthorized, "The entity token may not write this entity");
}

std::vector<std::string> CheckFileNames(const Fields& fields) {
  std::vector<std::string> names = fields.RequiredStringList(f::kFileNames);
  std::set<std::string> seen;
  for (const auto& name : names) {
    if (!IsValidObjectName(name)) {
      FailField(f::kFileNames,
                "file names are 1 to 100 letters, digits, parentheses, '_', '-' or '.'");
    }
    // Names are compared exactly, so "a.txt" and "A.txt" are two files. A repeat would break the
    // primary key of pending_files when uploads start, and would find its row already deleted when
    // they are finalized.
    if (!seen.insert(name).second) FailField(f::kFileNames, "file names must not repeat");
  }
  return names;
}

// File calls: a profile version of 0 or none skips the check.
void CheckFileProfileVersion(const Fields& fields, const TitlePlayer& player) {
  const auto version = fields.OptionalInteger(f::kProfileVersion);
  // With the player at version 3, a request with 3, 0 or no version passes and one with 2 fails.
  // SetObjects differs: there 0 is compared like any other number.
  if (version && *version != 0 && *version != player.profile_version) {
    throw ApiError(ErrorCode::kEntityProfileVersionMismatch,
                   fmt::format("The entity is at profile version {}, not {}",
                               player.profile_version, *version));
  }
}

// One parsed entry of Objects. When `remove` is set, SetObjects ignores `data`; otherwise `data`
// is compared with the stored text and written as it stands.
struct ObjectChange {
  std::string name;
  bool remove = false;
  std::string data;  // JSON text
};

ObjectChange ReadObjectChange(const Json& item) {
  if (!item.is_object()) FailField(f::kObjects, "every entry of Objects must be an object");
  const Fields fields(item);
  ObjectChange change;
  // An empty name is let through here so that the check below rejects it with the full naming
  // rule.
  change.name = fields.RequiredString(f::kObjectName, /*allow_empty=*/true);
  if (!IsValidObjectName(change.name)) {
    FailField(f::kObjectName,
              "ObjectName must be 1 to 100 letters, digits, parentheses, '_', '-' or '.'");
  }
  const Json* data = fields.OptionalObject(f::kDataObject);
  const auto escaped = fields.OptionalString(f::kEscapedDataObject);
  if (data && escaped) {
    FailField(f::kObjects, "an object takes DataObject or EscapedDataObject, not both");
  }
  change.remove = fields.OptionalBool(f::kDeleteObject).value_or(false);
  if (data) {
    change.data = data->dump();
  } else if (escaped) {
    try {
      // Parsing and dumping again gives escaped text the same form as DataObject, so differences
      // in spacing alone do not count as a change in SetObjects.
      change.data = ParseJson(*escaped, /*require_object=*/false).dump();
    } catch (const ApiError&) {
      FailField(f::kEscapedDataObject, "EscapedDataObject must hold JSON text");
    }
  } else {
    // With neither form given the object is stored holding JSON null; it is not deleted, which
    // takes DeleteObject.
    change.data = "null";
  }
  return change;
}

}  // namespace

// The ranges are written out so that the result does not depend on the locale. Bytes outside ASCII
// fail, so for an accepted name the byte count is also the character count. '/' and spaces are
// refused.
bool IsValidObjectName(std::string_view name) {
  if (name.empty() || name.size() > kMaxObjectNameLength) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '(' ||
           c == ')' || c == '_' || c == '-' || c == '.';
  });
}

// All entries are parsed and the target and version checked before the first write, so a bad last
// entry changes nothing. The results keep the order of the request.
Json SetObjects(CallContext& call) {
  const auto& fields = call.fields;
  const EntityKey entity = fields.RequiredEntity(f::kEntity);
  const Json& objects = fields.RequiredArray(f::kObjects);
  if (objects.empty()) FailField(f::kObjects, "Objects must not be empty");
  const auto expected = fields.OptionalInteger(f::kExpectedProfileVersion);
  fields.CheckCustomTags();
  std::vector<ObjectChange> changes;
  std::set<std::string> names;
  for (const Json& item : objects) {
    changes.push_back(ReadObjectChange(item));
    if (!names.insert(changes.back().name).second) {
      FailField(f::kObjects, "object names must not repeat");
    }
  }
  const TitlePlayer target = WritableEntity(call, entity, /*allow_grants=*/true);
  // Only a missing value skips this check. With the entity at version 4, an expected 4 passes,
  // while 3 or 0 is a mismatch.
  if (expected && *expected != target.profile_version) {
    throw ApiError(ErrorCode::kEntityProfileVersionMismatch,
                   fmt::format("The entity is at profile version {}, not {}",
                               target.profile_version, *expected));
  }
  Json results = Json::array();
  for (const auto& change : changes) {
    auto existing = call.db.Query("SELECT data FROM objects WHERE entity_id = ? AND name = ?",
                                  target.entity.id, change.name);
    const bool exists = existing.Step();
    std::string_view outcome;
    if (change.remove) {
      // Deleting an object that does not exist is not an error; it is reported as kNone.
      outcome = exists ? wv::kDeleted : wv::kNone;
      if (exists) {
        call.db.Execute("DELETE FROM objects WHERE entity_id = ? AND name = ?", target.entity.id,
                        change.name);
      }
    } else if (exists && existing.Text(0) == change.data) {
      outcome = wv::kNone;
    } else {
      outcome = exists ? wv::kUpdated : wv::kCreated;
      // One upsert serves both cases, so the outcome has to be taken from the earlier SELECT, as
      // the statement itself does not tell an insert from an update.
      call.db.Execute(
          "INSERT INTO objects(entity_id, name, data) VALUES(?, ?, ?) "
          "ON CONFLICT(entity_id, name) DO UPDATE SET data = excluded.data",
          target.entity.id, change.name, change.data);
    }
    results.push_back({{f::kObjectName, change.name}, {f::kSetResult, outcome}});
  }
  // The version is raised once per call, however many objects it holds, and even when every
  // outcome is kNone.
  const auto version = RaiseProfileVersion(call.db, target);
  return {{f::kProfileVersion, version}, {f::kSetResults, results}};
}

// First step of an upload: it reserves a row per file with `received` 0 and no bytes.
// ReceiveUpload fills the row, and FinalizeFileUploads or AbortFileUploads removes it. The profile
// version is returned unchanged because the entity's files are still the old ones.
Json InitiateFileUploads(CallContext& call) {
  const auto& fields = call.fields;
  const EntityKey entity = fields.RequiredEntity(f::kEntity);
  const auto names = CheckFileNames(fields);
  fields.CheckCustomTags();
  const TitlePlayer target = WritableEntity(call, entity, /*allow_grants=*/false);
  CheckFileProfileVersion(fields, target);
  auto pending =
      call.db.Query("SELECT count(*) FROM pending_files WHERE entity_id = ?", target.entity.id);
  pending.Step();
  // The count covers pending rows of any name and does not look at `expires`, so one leftover row
  // blocks a new upload of other files too.
  if (pending.Int(0) > 0) {
    throw ApiError(ErrorCode::kEntityFileOperationPending,
                   "A file upload is already pending on this entity");
  }
  Json details = Json::array();
  for (const auto& name : names) {
    const std::string opaque = RandomHex(32);
    // Only the hash of the address secret is stored, so the URL cannot be rebuilt from the
    // database and is given out just this once. The expiry is based on `real_now`, so
    // ReceiveUpload must be passed a time from the same clock.
    call.db.Execute(
        "INSERT INTO pending_files(entity_id, name, upload_hash, expires) VALUES(?, ?, ?, ?)",
        target.entity.id, name, Sha256Hex(opaque), ToMillis(call.real_now + kUploadLifetime));
    details.push_back(
        {{f::kFileName, name}, {f::kUploadUrl, call.base_url + "/_upload/" + opaque}});
  }
  return {{f::kEntity, EntityJson(target.entity)},
          {f::kProfileVersion, target.profile_version},
          {f::kUploadDetails, details}};
}

// Works in two passes: the first checks every name and collects all problems, the second moves the
// bytes to `files`. If "a" was uploaded and "b" was not, the error lists "b" and "a" stays
// pending. Pending files that the request does not name also stay, and keep blocking
// InitiateFileUploads.
Json FinalizeFileUploads(CallContext& call) {
  const auto& fields = call.fields;
  const EntityKey entity = fields.RequiredEntity(f::kEntity);
  const auto names = CheckFileNames(fields);
  fields.CheckCustomTags();
  const TitlePlayer target = WritableEntity(call, entity, /*allow_grants=*/false);
  CheckFileProfileVersion(fields, target);
  Json problems = Json::array();
  for (const auto& name : names) {
    auto row = call.db.Query("SELECT received FROM pending_files WHERE entity_id = ? AND name = ?",
                             target.entity.id, name);
    if (!row.Step()) {
      problems.push_back(fmt::format("{} has no pending upload", name));
    } else if (row.Int(0) == 0) {
      problems.push_back(fmt::format("{} has not been uploaded", name));
    }
  }
  if (!problems.empty()) {
    throw ApiError(ErrorCode::kInvalidParams, "Files are not ready to finalize",
                   Json{{f::kFileNames, problems}});
  }
  Json metadata = Json::object();
  for (const auto& name : names) {
    auto row = call.db.Query("SELECT bytes FROM pending_files WHERE entity_id = ? AND name = ?",
                             target.entity.id, name);
    // The result needs no check: the first pass found this row, and names do not repeat within a
    // request.
    row.Step();
    const std::vector<std::uint8_t> bytes = row.Bytes(0);
    const std::string checksum = Sha256Hex(bytes);
    // Each finalize makes a new download secret. When the file already exists, the upsert replaces
    // its hash, so the previous download address stops working.
    const std::string opaque = RandomHex(32);
    call.db.Execute(
        "INSERT INTO files(entity_id, name, bytes, checksum, modified, download_hash) "
        "VALUES(?, ?, ?, ?, ?, ?) ON CONFLICT(entity_id, name) DO UPDATE SET "
        "bytes = excluded.bytes, checksum = excluded.checksum, modified = excluded.modified, "
        "download_hash = excluded.download_hash",
        target.entity.id, name, Blob{bytes}, checksum, ToMillis(call.now), Sha256Hex(opaque));
    // Removing the row also ends the upload address, so a later PUT to it finds nothing.
    call.db.Execute("DELETE FROM pending_files WHERE entity_id = ? AND name = ?", target.entity.id,
                    name);
    metadata[name] = {{f::kFileName, name},
                      {f::kSize, bytes.size()},
                      {f::kChecksum, checksum},
                      {f::kDownloadUrl, call.base_url + "/_download/" + opaque},
                      {f::kLastModified, FormatTime(call.now)}};
  }
  // Raised once for the whole batch, after the last file is in place.
  const auto version = RaiseProfileVersion(call.db, target);
  return {{f::kEntity, EntityJson(target.entity)},
          {f::kProfileVersion, version},
          {f::kMetadata, metadata}};
}

// A name without a pending upload deletes no row and is not reported, so repeating an abort
// succeeds. Finalized files and the profile version stay as they are.
Json AbortFileUploads(CallContext& call) {
  const auto& fields = call.fields;
  const EntityKey entity = fields.RequiredEntity(f::kEntity);
  const auto names = CheckFileNames(fields);
  fields.CheckCustomTags();
  const TitlePlayer target = WritableEntity(call, entity, /*allow_grants=*/false);
  CheckFileProfileVersion(fields, target);
  for (const auto& name : names) {
    call.db.Execute("DELETE FROM pending_files WHERE entity_id = ? AND name = ?", target.entity.id,
                    name);
  }
  return {{f::kEntity, EntityJson(target.entity)}, {f::kProfileVersion, target.profile_version}};
}

bool ReceiveUpload(Database& db, const std::string& opaque, std::string_view bytes, TimePoint now) {
  auto row = db.Query("SELECT expires FROM pending_files WHERE upload_hash = ?", Sha256Hex(opaque));
  // The expiry is inclusive: with `expires` at 1000, a PUT at 1000 is accepted and one at 1001
  // refused. False stands for both an unknown and an expired address.
  if (!row.Step() || ToMillis(now) > row.Int(0)) return false;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // A second PUT before finalizing overwrites the first, so the last bytes received are the ones
  // that count.
  db.Execute("UPDATE pending_files SET received = 1, bytes = ? WHERE upload_hash = ?",
             Blob{std::span<const std::uint8_t>(data, bytes.size())}, Sha256Hex(opaque));
  return true;
}

// An unknown address gives nullopt, an empty file an empty vector, so callers must test the
// optional and not the size. There is no expiry here: an address works for as long as its hash is
// in `files`.
std::optional<std::vector<std::uint8_t>> ReadDownload(Database& db, const std::string& opaque) {
  auto row = db.Query("SELECT bytes FROM files WHERE download_hash = ?", Sha256Hex(opaque));
  if (!row.Step()) return std::nullopt;
  return row.Bytes(0);
}

}  // namespace brenvik::tools::emulator
