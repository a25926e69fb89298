#pragma once
// The service's radio thread: finds and programs the transceiver, then
// polls it, has each received frame answered and sends the reply, spends
// the pending request's ticks, runs the registration preamble, reprograms
// the radio when the desktop program changed its settings, and searches
// the transceiver again after any failing call.
//
// The engine creates the dispatcher and then the loop (destroying them in
// the reverse order), runs doRFCommunication on a thread of its own, calls
// SetEngineReady once it has stored its thread objects (the loop creates
// the transceiver object and programs the radio only then, so the first
// programming already uses the stored frequency), and stops the thread with
// Interrupt and a join.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "AX5051Registers.h"
#include "DataStore.h"
#include "FrameDispatcher.h"
#include "KavrixHandle.h"

class CRadioLoop {
 public:
  // Configuration-flash addresses of the transceiver.
  static constexpr std::uint16_t FLASH_FREQUENCY_CORRECTION = 0x1F5;
  static constexpr std::uint16_t FLASH_SERIAL_NUMBER = 0x1F9;
  static constexpr std::uint16_t FLASH_TRANSCEIVER_ID = 0x1FE;

  // Radio states of GetState / SetState.
  static constexpr unsigned char STATE_IDLE = 0x00;
  static constexpr unsigned char STATE_RECEIVING = 0x15;
  static constexpr unsigned char STATE_FRAME_WAITING = 0x16;
  static constexpr unsigned char STATE_PREAMBLE = 0x1E;

  // Installs itself as the dispatcher's source of the transceiver id base.
  CRadioLoop(std::shared_ptr<CDataStore> store, CFrameDispatcher& dispatcher);
  ~CRadioLoop();
  CRadioLoop(const CRadioLoop&) = delete;
  CRadioLoop& operator=(const CRadioLoop&) = delete;

  // The thread body; returns once interrupted (or after an exception,
  // which it logs).
  void doRFCommunication();
  // Ends the loop's current or next sleep; doRFCommunication then returns.
  void Interrupt();
  // The engine is complete: the loop may program the radio.
  void SetEngineReady();

  // Programs the radio; false when a transceiver call failed.
  bool InitTransceiver();
  // Recomputes the frequency registers from f and the flash correction.
  void SetFrequencyRegisters(double frequencyHz);

  // (id bytes at 0x1FE) << 8, from the transceiver's configuration flash.
  std::optional<unsigned> ReadTransceiverIdBase();

  // Whether the transceiver object exists (any thread).
  bool HasTransceiver() const;
  // A copy of the register table (any thread).
  AX5051RegisterTable Registers() const;

  // Pauses of the loop and of the programming.
  static constexpr std::chrono::milliseconds PASS_SLEEP{10};
  static constexpr std::chrono::milliseconds PROGRAM_SETTLE{100};
  static constexpr std::chrono::milliseconds RECOVERY_STEP{20};
  static constexpr int RECOVERY_STEPS = 50;
  static constexpr int SEND_POLLS = 1000;
  // How often the loop tries again to read transceiver settings another
  // process held when it programmed the radio.
  static constexpr std::chrono::milliseconds SETTINGS_RETRY{1000};

 private:
  struct Interrupted {};

  void Pass();
  void Preamble(std::shared_ptr<Kavrix> device, bool& last);
  void Recover();
  std::shared_ptr<Kavrix> Device() const;
  void ReplaceDevice();
  // Sleeps, or throws Interrupted when the loop is to stop.
  void Sleep(std::chrono::milliseconds duration);
  void WaitForEngine();
  void RaisePriority();

  std::shared_ptr<CDataStore> store_;
  CFrameDispatcher& dispatcher_;

  mutable std::mutex mutex_;  // the transceiver pointer, the table, the flags below
  std::condition_variable wake_;
  bool stop_ = false;
  bool engineReady_ = false;
  std::shared_ptr<Kavrix> device_;
  AX5051RegisterTable registers_;

  std::chrono::steady_clock::time_point registrationDeadline_{};
  // The radio was programmed without the store's transceiver settings (their
  // lock was not had): it is programmed again once they can be read.
  bool settingsUnread_ = false;
  std::chrono::steady_clock::time_point nextSettingsTry_{};
  CFrameDispatcher::Frame buffer_{};
};
