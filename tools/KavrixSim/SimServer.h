// Serves a transceiver model on a Unix stream socket, one thread per
// connection, so a program can find the device while another holds it.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "TransceiverModel.h"

namespace kavrixsim {

class CSimServer {
 public:
  CSimServer(CTransceiverModel& model, std::string socketPath);
  ~CSimServer();
  CSimServer(const CSimServer&) = delete;
  CSimServer& operator=(const CSimServer&) = delete;

  // Binds (replacing a stale socket file) and starts accepting; false with a message.
  bool Start(std::string* error);
  // Closes every connection and the socket and removes the socket file.
  void Stop();
  // Breaks every open connection, as a pulled cable would; new ones are accepted.
  void DropConnections();
  const std::string& SocketPath() const { return path_; }

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void Serve(Connection& connection);
  void ReapFinished();

  CTransceiverModel& model_;
  std::string path_;
  int listenFd_ = -1;
  int wakeFd_ = -1;  // eventfd that ends the accept loop
  std::thread acceptThread_;
  std::mutex mutex_;
  std::list<std::unique_ptr<Connection>> connections_;
  std::atomic<bool> stopping_{false};
};

}  // namespace kavrixsim
