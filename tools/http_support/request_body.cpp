// Copyright 2026 The Brenvik Authors.
#include "request_body.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>

namespace brenvik::tools::http {
namespace {

// The port and textual address of a socket address.
bool Endpoint(const sockaddr_storage& address, std::string& host, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text));
    port = ntohs(in.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof(text));
    port = ntohs(in6.sin6_port);
  } else {
    return false;
  }
  host = text;
  return true;
}

// The two endpoints of a request's connection.
struct Connection {
  int local_port = 0;
  int remote_port = 0;
  std::string remote_addr;
};

Connection ConnectionOf(const httplib::Request& request) {
  return Connection{request.local_port, request.remote_port, request.remote_addr};
}

// Shuts down (`how`: SHUT_RD or SHUT_RDWR) the client connection `connection`. cpp-httplib
// does not hand its handlers the socket, so the socket is found among the process's
// descriptors by its two endpoints. It is shut down, not closed: the server closes it as usual.
void ShutDown(const Connection& request, int how) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    struct stat info {};
    if (fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof(local), peer_size = sizeof(peer);
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
      continue;
    }
    std::string local_host, peer_host;
    int local_port = 0, peer_port = 0;
    if (!Endpoint(local, local_host, local_port) || !Endpoint(peer, peer_host, peer_port)) continue;
    if (local_port == request.local_port && peer_port == request.remote_port &&
        peer_host == request.remote_addr) {
      shutdown(static_cast<int>(fd), how);
      break;
    }
  }
  closedir(dir);
}

}  // namespace

BoundedBody ReadBody(const httplib::Request& request, const httplib::ContentReader& reader,
                     std::size_t keep_limit, std::size_t drain_limit) {
  drain_limit = std::max(drain_limit, keep_limit);
  BoundedBody result;
  std::size_t seen = 0;
  bool too_large = false;
  bool past_drain = false;
  const auto count = [&](const char* data, std::size_t size, bool keep) {
    if (size > drain_limit - seen) {
      past_drain = true;
      too_large = true;
      return false;
    }
    seen += size;
    if (seen > keep_limit) {
      too_large = true;
      result.body.clear();
      result.body.shrink_to_fit();
    } else if (keep) {
      result.body.append(data, size);
    }
    return true;
  };
  // A declared length over the bound is refused before a byte of the body is read.
  if (request.has_header("Content-Length")) {
    const std::string declared = request.get_header_value("Content-Length");
    std::size_t length = 0;
    const auto [end, error] =
        std::from_chars(declared.data(), declared.data() + declared.size(), length);
    if (error == std::errc::result_out_of_range ||
        (error == std::errc() && end == declared.data() + declared.size() &&
         length > drain_limit)) {
      result.close_connection = true;
      result.outcome = BodyOutcome::kTooLarge;
      return result;
    }
  }
  bool read = false;
  if (request.is_multipart_form_data()) {
    read = reader(
        [&](const httplib::MultipartFormData& part) {
          return count(nullptr, part.name.size(), false);
        },
        [&](const char* data, std::size_t size) { return count(data, size, false); });
  } else {
    read = reader([&](const char* data, std::size_t size) { return count(data, size, true); });
  }
  result.close_connection = !read || past_drain;
  if (too_large) {
    result.outcome = BodyOutcome::kTooLarge;
  } else if (!read) {
    result.outcome = BodyOutcome::kUnreadable;
  }
  if (result.outcome != BodyOutcome::kRead) result.body.clear();
  return result;
}

void CloseAfterAnswer(const httplib::Request& request, httplib::Response& response) {
  // The library writes "Connection: close" (and no keep-alive offer) when the request asked
  // for it; the request object is the library's own non-const one, so this write is defined.
  auto& headers = const_cast<httplib::Request&>(request).headers;
  headers.erase("Connection");
  headers.emplace("Connection", "close");
  const Connection connection = ConnectionOf(request);
  if (response.body.empty()) {
    // Nothing to write after which to shut: shut now. The library then writes no answer,
    // as it finds the connection ended.
    ShutDown(connection, SHUT_RD);
    return;
  }
  // The read side is shut only once the answer is out: the library writes nothing to a
  // connection whose read side has ended.
  auto body = std::make_shared<std::string>(std::move(response.body));
  response.body.clear();
  const std::string content_type = response.get_header_value("Content-Type");
  response.headers.erase("Content-Type");
  response.set_content_provider(
      body->size(), content_type.c_str(),
      [body, connection](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (!sink.write(body->data() + offset, length)) return false;
        if (offset + length == body->size()) ShutDown(connection, SHUT_RD);
        return true;
      });
}

void DropConnection(const httplib::Request& request) { ShutDown(ConnectionOf(request), SHUT_RDWR); }

}  // namespace brenvik::tools::http
