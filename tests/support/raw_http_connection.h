// Copyright 2026 The Brenvik Authors.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace brenvik::testing {

// A minimal HTTP/1.1 client over one socket, so that tests see exactly what the server sends:
// a body cut short, a connection closed, a body that never comes.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{5, 0};  // a broken server fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // Sends `bytes` as they are.
  void SendBytes(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  // Sends a body of `total` bytes in chunked framing, `chunk_size` bytes a chunk, after a
  // request head sent with "Transfer-Encoding: chunked". Stops early when the server closes
  // the connection (or takes nothing for 5 s); returns the body bytes it could send.
  std::size_t SendChunkedBody(std::size_t total, std::size_t chunk_size) {
    char size_line[32];
    const std::string data(chunk_size, 'x');
    std::size_t sent = 0;
    while (sent < total) {
      const std::size_t size = std::min(chunk_size, total - sent);
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", size);
      const std::string chunk = size_line + data.substr(0, size) + "\r\n";
      if (!SendAll(chunk)) return sent;
      sent += size;
    }
    SendAll("0\r\n\r\n");
    return sent;
  }

  void Send(const std::string& method, const std::string& target,
            const std::map<std::string, std::string>& headers = {}) {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    request += "\r\n";
    ASSERT_EQ(::send(fd_, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
  }

  struct Response {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool complete = false;  // the whole Content-Length arrived
    std::string Header(const std::string& name) const {
      auto found = headers.find(name);
      return found == headers.end() ? "" : found->second;
    }
  };

  // Reads one response. For HEAD no body is read.
  Response Read(bool head = false) {
    Response response;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return response;
    }
    std::string head_text = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    std::size_t line_end = head_text.find("\r\n");
    std::string status_line = head_text.substr(0, line_end);
    response.status = std::stoi(status_line.substr(9, 3));
    std::size_t at = line_end == std::string::npos ? head_text.size() : line_end + 2;
    while (at < head_text.size()) {
      std::size_t next = head_text.find("\r\n", at);
      if (next == std::string::npos) next = head_text.size();
      std::string line = head_text.substr(at, next - at);
      std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      response.headers[name] = value;
      at = next + 2;
    }
    if (head) {
      response.complete = true;
      return response;
    }
    const std::size_t length = std::stoull(
        response.Header("content-length").empty() ? "0" : response.Header("content-length"));
    while (buffer_.size() < length && Fill()) {
    }
    response.body = buffer_.substr(0, std::min(length, buffer_.size()));
    buffer_.erase(0, response.body.size());
    response.complete = response.body.size() == length;
    return response;
  }

  // The next `count` bytes (fewer when the connection closes first).
  std::string ReadBytes(std::size_t count) {
    while (buffer_.size() < count && Fill()) {
    }
    std::string bytes = buffer_.substr(0, std::min(count, buffer_.size()));
    buffer_.erase(0, bytes.size());
    return bytes;
  }
  // True when nothing is buffered and nothing arrives within `wait`, the connection open.
  bool SilentFor(std::chrono::milliseconds wait) {
    if (!buffer_.empty()) return false;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 0;
  }

  // Reads until the server closes the connection; what arrived.
  std::string ReadToClose() {
    while (Fill()) {
    }
    std::string all = std::move(buffer_);
    buffer_.clear();
    return all;
  }

 private:
  bool SendAll(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool Fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

}  // namespace brenvik::testing
