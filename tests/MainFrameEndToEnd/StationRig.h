#pragma once
// The simulated transceiver on a Unix socket with one station, set up by the
// test, for the desktop program's end-to-end tests.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "SimServer.h"
#include "StationPeer.h"
#include "Support/ServiceAccount.h"
#include "TransceiverModel.h"

namespace desktope2e {

class StationRig {
 public:
  StationRig(const std::filesystem::path& socket, const stationsim::StationSetup& station)
      : peer_(std::make_shared<stationsim::CStationPeer>()) {
    model_.SetTranscriptLimit(1000);
    model_.SetPeer(peer_);
    peer_->AddStation(station);
    server_ = std::make_unique<kavrixsim::CSimServer>(model_, socket.string());
    std::string error;
    if (!server_->Start(&error)) throw std::runtime_error(error);
    testsupport::ShareFileWithService(server_->SocketPath());
  }
  ~StationRig() {
    server_->Stop();
    model_.SetPeer(nullptr);
  }
  StationRig(const StationRig&) = delete;
  StationRig& operator=(const StationRig&) = delete;

  const std::string& Socket() const { return server_->SocketPath(); }
  bool Registered() const { return peer_->Station(0).Registered(); }
  std::uint32_t DeviceId() const { return peer_->Station(0).DeviceId(); }
  // The service has begun to talk to the transceiver.
  bool Receiving() const {
    for (const stationsim::RadioEvent& e : peer_->RadioLog())
      if (e.kind == stationsim::RadioEvent::Receive) return true;
    return false;
  }

 private:
  kavrixsim::CTransceiverModel model_;
  std::shared_ptr<stationsim::CStationPeer> peer_;
  std::unique_ptr<kavrixsim::CSimServer> server_;
};

}  // namespace desktope2e
