// Copyright 2026 The Brenvik Authors.
#include "platform/backend_client/backend_error.h"

namespace brenvik::backend_client {

// Turns a failed call into printable text and words the exception for calls without an identity;
// each line break goes in front of a field's line, so a report without ErrorDetails is one line.
std::string BackendError::Report() const {
  std::string report = RequestPath;
  report += ": ";
  report += ErrorMessage.empty() ? Error : ErrorMessage;
  for (const auto& [field, texts] : ErrorDetails) {  // std::map: fields come sorted
    report += '\n';
    report += field;
    report += ": ";
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i != 0) report += "; ";
      report += texts[i];
    }
  }
  return report;
}

NotSignedInError::NotSignedInError(const std::string& operation)
    : std::logic_error(operation + ": no signed-in identity; log in first") {}

}  // namespace brenvik::backend_client
