// Test backend: every report goes over a Unix stream socket to a simulator.
// Message: op, payload length (big-endian 16 bits), payload.
// Reply: status, payload length (big-endian 16 bits), payload.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "HidTransport.h"

namespace kavrix {

namespace {

enum Op : uint8_t { kFind = 1, kSetFeature = 2, kGetFeature = 3, kReadInput = 4 };

// A simulator that stops answering must not hang the caller for good.
constexpr int kReplyTimeoutMs = 5000;

// Holds one connected socket and uses it strictly in turns, a request and then its reply. After a
// fault fd_ is -1 and later calls fail at once, since the two sides may no longer agree where a
// message begins.
class SimulatorTransport final : public IHidTransport {
 public:
  explicit SimulatorTransport(int fd) : fd_(fd) {}
  ~SimulatorTransport() override { Close(); }
  SimulatorTransport(const SimulatorTransport&) = delete;
  SimulatorTransport& operator=(const SimulatorTransport&) = delete;

  // Sends both ids as big-endian 16-bit numbers: 0x1234 goes as 12 34. The range check keeps a
  // wider id from being sent cut down to its low 16 bits.
  bool Find(unsigned vendorId, unsigned productId) {
    const uint8_t ids[4] = {static_cast<uint8_t>(vendorId >> 8), static_cast<uint8_t>(vendorId),
                            static_cast<uint8_t>(productId >> 8), static_cast<uint8_t>(productId)};
    std::vector<uint8_t> reply;
    return vendorId <= 0xFFFF && productId <= 0xFFFF && Exchange(kFind, ids, sizeof ids, reply);
  }

  bool SetFeature(const uint8_t* report, size_t length) override {
    std::vector<uint8_t> reply;
    return Exchange(kSetFeature, report, length, reply);
  }

  bool GetFeature(uint8_t* report, size_t length) override {
    std::vector<uint8_t> reply;
    // The caller's buffer is both request and result. A reply shorter than length leaves the bytes
    // after it as they were.
    if (!Exchange(kGetFeature, report, length, reply) || reply.size() > length) return false;
    std::memcpy(report, reply.data(), reply.size());
    return true;
  }

  // The last argument is not used; the deadline in ReceiveAll bounds the wait. Returns 0 for a
  // failure, an empty reply or one larger than capacity.
  size_t ReadInput(uint8_t reportId, uint8_t* buffer, size_t capacity, int) override {
    const uint8_t request[3] = {reportId, static_cast<uint8_t>(capacity >> 8), static_cast<uint8_t>(capacity)};
    std::vector<uint8_t> reply;
    if (capacity > 0xFFFF || !Exchange(kReadInput, request, sizeof request, reply)) return 0;
    if (reply.empty() || reply.size() > capacity) return 0;
    std::memcpy(buffer, reply.data(), reply.size());
    return reply.size();
  }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second Close harmless: the number may belong to another open file by then.
    fd_ = -1;
  }

  // One message, one reply; any fault closes the connection for good.
  bool Exchange(uint8_t op, const uint8_t* payload, size_t length, std::vector<uint8_t>& reply) {
    if (fd_ < 0 || length > 0xFFFF) return false;
    std::vector<uint8_t> message(3 + length);
    message[0] = op;
    message[1] = static_cast<uint8_t>(length >> 8);
    message[2] = static_cast<uint8_t>(length);
    if (length) std::memcpy(message.data() + 3, payload, length);
    uint8_t header[3];
    if (!SendAll(message.data(), message.size()) || !ReceiveAll(header, sizeof header)) {
      Close();
      return false;
    }
    // Header 01 01 2F means success with 0x012F = 303 bytes to follow. The payload is read even
    // when the status is not 1, so that the next reply starts at its own header.
    reply.resize((size_t{header[1]} << 8) | header[2]);
    if (!ReceiveAll(reply.data(), reply.size())) {
      Close();
      return false;
    }
    return header[0] == 1;
  }

  bool SendAll(const uint8_t* data, size_t length) {
    while (length) {
      // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE, which would by
      // default end the process.
      const ssize_t sent = ::send(fd_, data, length, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      data += sent;
      length -= static_cast<size_t>(sent);
    }
    return true;
  }

  bool ReceiveAll(uint8_t* data, size_t length) {
    // One deadline for all length bytes, so a slow trickle cannot extend it. Header and payload
    // get one each, so a reply may take about 10 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    while (length) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{fd_, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      const ssize_t got = ::recv(fd_, data, length, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      data += got;
      length -= static_cast<size_t>(got);
    }
    return true;
  }

  int fd_;
};

}  // namespace

std::unique_ptr<IHidTransport> OpenSimulatorTransport(const char* socketPath, unsigned vendorId, unsigned productId) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its ending zero, so one as long as sun_path is refused.
  if (std::strlen(socketPath) >= sizeof address.sun_path) return nullptr;
  std::strcpy(address.sun_path, socketPath);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return nullptr;
  }
  auto transport = std::make_unique<SimulatorTransport>(fd);
  // The transport owns fd by now, so returning null closes it.
  if (!transport->Find(vendorId, productId)) return nullptr;
  return transport;
}

}  // namespace kavrix
