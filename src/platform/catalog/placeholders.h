// Copyright 2026 The Brenvik Authors.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/catalog/format_status.h"

namespace brenvik::catalog {

// Placeholders in the addresses of content settings and catalogs.
//
// A remote address is written with the name of a static text in braces,
// "{AddressableInfo.BaseUrl}/catalog_Kestrel.hash", and the runtime expands it when it
// initialises from a table of named texts that the application hands it. The platform layer
// knows no names of its own: whoever initialises the content catalog system supplies the table.
//
// Syntax: "{" Identifier ("." Identifier)+ "}", Identifier = [A-Za-z_][A-Za-z0-9_]*. A "{"
// always begins a placeholder, so a "{" that does not begin a well-formed one is an error
// (addresses never hold a raw "{": URLs percent-encode it). A lone "}" is ordinary text.
// Expansion is one pass of plain substitution: the values are not scanned again, and nothing
// is added or removed around them (no "/" is inserted or dropped).

// Named texts by full name ("AddressableInfo.BaseUrl" -> "http://127.0.0.1:8765/Kestrel").
using PlaceholderTable = std::map<std::string, std::string, std::less<>>;

// Ok when every "{" of `text` begins a well-formed placeholder; kMalformed naming the first
// offending position otherwise.
FormatStatus CheckPlaceholders(std::string_view text);

// True when `text` holds at least one "{".
bool HasPlaceholders(std::string_view text);

// The names of the placeholders of `text`, in order of appearance, each once; kMalformed for
// bad syntax.
FormatResult<std::vector<std::string>> PlaceholderNames(std::string_view text);

// `text` with every placeholder replaced by its value from `table`. kMalformed for bad syntax,
// kNotFound naming the placeholder when `table` holds no text of that name.
FormatResult<std::string> ExpandPlaceholders(std::string_view text, const PlaceholderTable& table);

}  // namespace brenvik::catalog
