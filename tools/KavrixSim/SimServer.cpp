/*
 * Accepts connections on a Unix socket and passes each request to the shared model, writing the
 * reply back on the same connection. One thread polls for new connections and reaps ended ones,
 * while each connection has its own serving thread. A serving thread only marks itself done; its
 * descriptor is closed and its record erased by others, after a join. The mutex guards the
 * connection list, not the calls into the model.
 */
#include "SimServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kavrixsim {

namespace {

bool ReadAll(int fd, uint8_t* data, size_t length) {
  while (length) {
    const ssize_t got = ::recv(fd, data, length, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the peer closed, which counts as failure even halfway through a message.
    if (got <= 0) return false;
    data += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t length) {
  while (length) {
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which by default
    // ends the process.
    const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace

CSimServer::CSimServer(CTransceiverModel& model, std::string socketPath)
    : model_(model), path_(std::move(socketPath)) {}

CSimServer::~CSimServer() { Stop(); }

bool CSimServer::Start(std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    return false;
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equal length is refused too, since the copy below needs room for the terminating null.
  if (path_.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return fail(path_);
  }
  std::strcpy(address.sun_path, path_.c_str());
  struct stat info;
  // Only a socket is removed; a regular file at the path stays, and bind then fails.
  if (::lstat(path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(path_.c_str());
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return fail("socket");
  if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail("bind " + path_);
  if (::listen(listenFd_, 8) != 0) return fail("listen");
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) return fail("eventfd");
  stopping_ = false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void CSimServer::Stop() {
  // Makes a second call harmless, such as the destructor's after an explicit Stop.
  if (listenFd_ < 0) return;
  stopping_ = true;
  const uint64_t one = 1;
  if (::write(wakeFd_, &one, sizeof one) < 0) {
    // The accept loop also polls with a timeout, so it ends regardless.
  }
  // Joined before the connections are dropped, so none can be added after the drop and leave its
  // thread waiting.
  acceptThread_.join();
  DropConnections();
  {
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) {
      connection->thread.join();
      ::close(connection->fd);
    }
    connections_.clear();
  }
  ::close(listenFd_);
  ::close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
  ::unlink(path_.c_str());
}

void CSimServer::DropConnections() {
  std::lock_guard lock(mutex_);
  // shutdown, not close: the serving thread still owns the descriptor.
  for (auto& connection : connections_) ::shutdown(connection->fd, SHUT_RDWR);
}

void CSimServer::ReapFinished() {
  std::lock_guard lock(mutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      ::close((*it)->fd);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void CSimServer::AcceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, 1000);
    ReapFinished();
    // A timeout, an error or a wake-up alone leads back to the stopping_ test.
    if (ready <= 0 || !(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    Connection& ref = *connection;
    // The list holds pointers, so ref stays valid as it changes; the lock hides the record until
    // its thread is set.
    connections_.push_back(std::move(connection));
    ref.thread = std::thread([this, &ref] { Serve(ref); });
  }
}

void CSimServer::Serve(Connection& connection) {
  std::vector<uint8_t> payload;
  uint8_t header[3];
  while (ReadAll(connection.fd, header, sizeof header)) {
    // High byte first: 0x01 0x02 gives 258. A length of zero reads nothing and succeeds.
    payload.resize(size_t{header[1]} << 8 | header[2]);
    if (!ReadAll(connection.fd, payload.data(), payload.size())) break;
    const Reply reply = model_.Handle(header[0], payload);
    std::vector<uint8_t> message(3 + reply.payload.size());
    message[0] = reply.ok ? 1 : 0;
    message[1] = static_cast<uint8_t>(reply.payload.size() >> 8);
    message[2] = static_cast<uint8_t>(reply.payload.size());
    std::copy(reply.payload.begin(), reply.payload.end(), message.begin() + 3);
    if (!WriteAll(connection.fd, message.data(), message.size())) break;
  }
  connection.done = true;
}

}  // namespace kavrixsim
