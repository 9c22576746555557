// Copyright 2026 The Brenvik Authors.
#pragma once

#include <optional>
#include <string>

#include "body_fields.h"
#include "emulator_store.h"
#include "records.h"
#include "wire_time.h"

// The operations of the emulator, one function each. The service routes a call here after it
// has checked the address, the content type, the size, the session and that the body is a JSON
// object; the function validates the fields, does its work in the call's transaction and
// returns the `data` of the success envelope, or throws ApiError.

namespace brenvik::tools::emulator {

struct CallContext {
  Database& db;
  const ServiceConfig& config;
  std::string title_id;  // from the address
  TimePoint now;         // server time of this call: fixed by SetClock, else the real clock
  TimePoint real_now;    // the real clock, which expiries (sessions, upload addresses) follow
  std::string base_url;  // "http://host:port" of the emulator as the caller reached it
  const Json& body;
  Fields fields;
  std::optional<SessionRow> session;  // the caller of an authenticated call
};

using Operation = Json (*)(CallContext&);

// Client group (session ticket, except the login).
Json LoginWithCustomId(CallContext& call);
Json LinkCustomId(CallContext& call);
Json GetUserData(CallContext& call);
Json UpdateUserData(CallContext& call);
Json GetUserPublisherData(CallContext& call);
Json UpdateUserPublisherData(CallContext& call);
Json GetTitleData(CallContext& call);
Json ExecuteCloudScript(CallContext& call);
Json GetPlayerProfile(CallContext& call);
Json GetTime(CallContext& call);
Json UpdateUserTitleDisplayName(CallContext& call);
Json AddOrUpdateContactEmail(CallContext& call);
Json WritePlayerEvent(CallContext& call);

// Object and File groups (entity token).
Json SetObjects(CallContext& call);
Json InitiateFileUploads(CallContext& call);
Json FinalizeFileUploads(CallContext& call);
Json AbortFileUploads(CallContext& call);

// The upload PUT: stores `bytes` as the pending content of the upload whose address carries
// `opaque`. False when no unexpired upload has that address.
bool ReceiveUpload(Database& db, const std::string& opaque, std::string_view bytes, TimePoint now);
// The live content of the file whose download address carries `opaque`.
std::optional<std::vector<std::uint8_t>> ReadDownload(Database& db, const std::string& opaque);

// Admin operations kept in the database (the service holds faults, the clock and the request
// log itself). `call.title_id` is empty; each reads its TitleId from the body.
Json AdminConfigureTitle(CallContext& call);
Json AdminSetTitleData(CallContext& call);
Json AdminSeedAccount(CallContext& call);
// Replaces the locations of an existing player of the title: {TitleId, PlayFabId, Locations}.
Json AdminSetLocations(CallContext& call);
Json AdminRegisterFunction(CallContext& call);
Json AdminGrantObjectWrite(CallContext& call);
Json AdminGetEvents(CallContext& call);
Json AdminGetAccount(CallContext& call);

// Shared rules.
// Letters, digits and ( ) _ - . ; 1 to 100 characters (entity object and file names).
bool IsValidObjectName(std::string_view name);
// Reads a Data/KeysToRemove/Permission update (UpdateUserData, UpdateUserPublisherData,
// SeedAccount) into changes; throws InvalidParams with errorDetails on a bad key or value.
DataChanges ReadDataChanges(const Fields& fields);
// Validates and trims a data key; throws InvalidParams naming `field`.
std::string CheckDataKey(std::string_view key, std::string_view field);
// Sets the display name of a title player after the length, control-character, uniqueness and
// (with `check_blocked`) blocked-word checks.
void CheckAndSetDisplayName(Database& db, const TitleRow& title, const std::string& account_id,
                            const std::string& name, bool check_blocked);
// A {Value, LastUpdated, Permission} map of `records`.
Json DataToJson(const std::map<std::string, DataRecord>& records);

}  // namespace brenvik::tools::emulator
