/*
 * Keeps the radio served from one thread: each pass polls the transceiver, gives the dispatcher
 * whatever came in, sends its reply and puts the radio back to receiving. A failed call leads into
 * a search that ends only when a transceiver is found or the thread is told to stop. Stopping
 * works by exception: Sleep and WaitForEngine throw Interrupted, which unwinds from any depth to
 * doRFCommunication. One mutex guards the device pointer, the register table and the two wake-up
 * flags; it is not recursive, so code holding it must not call Device, Registers or Sleep.
 */
#include "RadioLoop.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "Tracer.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kThreadName = "void __thiscall CCommunicationService::doRFCommunication(void)";

void Log(int level, const char* format, auto... args) { Tracer::Instance().Log(level, format, args...); }

// Bytes 0 to 4 give at least two decimal digits each, the last two form one big-endian number of
// at least four. For example 1, 2, 3, 4, 5, 1, 44 becomes "01020304050300", since 1 * 256 + 44 =
// 300. The longest result is 20 characters, so the buffer always suffices.
std::wstring SerialNumberText(const unsigned char (&bytes)[7]) {
  char text[32] = {};
  std::snprintf(text, sizeof text, "%02u%02u%02u%02u%02u%04u", unsigned{bytes[0]}, unsigned{bytes[1]},
                unsigned{bytes[2]}, unsigned{bytes[3]}, unsigned{bytes[4]}, unsigned{bytes[5]} * 256u + bytes[6]);
  return std::wstring(text, text + std::char_traits<char>::length(text));
}

}  // namespace

CRadioLoop::CRadioLoop(std::shared_ptr<CDataStore> store, CFrameDispatcher& dispatcher)
    : store_(std::move(store)), dispatcher_(dispatcher), registers_(DefaultAX5051Registers()) {
  // The lambda keeps a bare pointer to this loop, so the destructor has to take it out of the
  // dispatcher again, and the dispatcher must outlive the loop.
  dispatcher_.SetIdBaseSource([this] { return ReadTransceiverIdBase(); });
}

CRadioLoop::~CRadioLoop() { dispatcher_.SetIdBaseSource({}); }

void CRadioLoop::Interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set under the mutex so that a thread between testing the flag and blocking cannot miss the
  // wake-up. Nothing resets it, so every later Sleep throws as well.
  stop_ = true;
  wake_.notify_all();
}

void CRadioLoop::SetEngineReady() {
  std::lock_guard<std::mutex> lock(mutex_);
  engineReady_ = true;
  wake_.notify_all();
}

// True from the first ReplaceDevice on, even while no transceiver has been found: it tells of the
// object, not of the hardware.
bool CRadioLoop::HasTransceiver() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<bool>(device_);
}

AX5051RegisterTable CRadioLoop::Registers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registers_;
}

// The returned copy keeps the object alive for the caller even if ReplaceDevice swaps it out
// meanwhile.
std::shared_ptr<Kavrix> CRadioLoop::Device() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_;
}

void CRadioLoop::ReplaceDevice() {
  auto fresh = std::make_shared<Kavrix>();
  std::shared_ptr<Kavrix> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::exchange(device_, std::move(fresh));
  }
  // The old handle closes outside the lock.
}

void CRadioLoop::Sleep(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before waiting, so an Interrupt that came before this call throws at
  // once; a plain timeout returns normally.
  if (wake_.wait_for(lock, duration, [this] { return stop_; })) throw Interrupted{};
}

void CRadioLoop::WaitForEngine() {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [this] { return stop_ || engineReady_; });
  // Stop is tested after the wait, so it wins when both flags are set.
  if (stop_) throw Interrupted{};
}

void CRadioLoop::RaisePriority() {
  // The nearest Linux form of a time-critical thread: the highest priority
  // (nice -20) of the calling thread, which needs the privilege to raise it.
  // Without it the thread keeps the service's priority; said once a start.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  if (::setpriority(PRIO_PROCESS, tid, -20) == 0) return;
  const int error = errno;
  // getpriority can rightly return -1 as a nice value, so only errno, cleared beforehand, tells a
  // failure from a result.
  errno = 0;
  const int kept = ::getpriority(PRIO_PROCESS, tid);
  const std::string why = error == EACCES || error == EPERM ? "needs a privilege the service's account does not have"
                                                            : std::string("failed: ") + std::strerror(error);
  Log(3,
      "The radio thread runs at the service's priority (nice %d): raising it to the highest (nice -20) %s. The "
      "stations are served all the same; only under a heavy load of other programs may their answers come later",
      errno == 0 ? kept : 0, why.c_str());
}

std::optional<unsigned> CRadioLoop::ReadTransceiverIdBase() {
  std::shared_ptr<Kavrix> device = Device();
  unsigned char id[2] = {};
  if (!device || !device->ReadConfigFlash(FLASH_TRANSCEIVER_ID, 2, id)) return std::nullopt;
  // Id bytes 0x12 and 0x34 give 0x123400; the lowest byte stays zero.
  return (unsigned{id[0]} << 16) | (unsigned{id[1]} << 8);
}

void CRadioLoop::SetFrequencyRegisters(double frequencyHz) {
  std::shared_ptr<Kavrix> device = Device();
  std::optional<std::int32_t> correction;
  unsigned char bytes[4] = {};
  if (device && device->ReadConfigFlash(FLASH_FREQUENCY_CORRECTION, 4, bytes)) {
    // Big-endian and signed: FF FF FF FE is read as -2. If the read fails, the correction stays
    // empty and FrequencyWord is called without one.
    correction = static_cast<std::int32_t>(std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                                           std::uint32_t{bytes[2]} << 8 | bytes[3]);
  }
  const std::uint32_t word = FrequencyWord(frequencyHz, correction);
  // Locked only now, because Device() above takes the same mutex and the flash read should not
  // hold it.
  std::lock_guard<std::mutex> lock(mutex_);
  SetFrequencyWord(registers_, word);
}

bool CRadioLoop::InitTransceiver() {
  std::shared_ptr<Kavrix> device = Device();
  if (!device) return false;
  // Settings another process holds are not the defaults: the registers keep
  // the frequency they had until the settings can be read.
  const std::optional<CDataStore::TTransceiverSettings> settings = store_->readTransceiverSettings();
  settingsUnread_ = !settings;
  if (settings) {
    SetFrequencyRegisters(settings->Frequency);
  } else {
    nextSettingsTry_ = SteadyClock::now() + SETTINGS_RETRY;
  }

  unsigned char serial[7] = {};
  if (!device->ReadConfigFlash(FLASH_SERIAL_NUMBER, 7, serial)) return false;
  store_->setTransceiverId(unsigned{serial[5]} * 256u + serial[6]);
  store_->setTransceiverSerNo(SerialNumberText(serial));

  // Registers() hands out a copy, so the mutex is not held during the writes.
  for (const auto& [reg, value] : Registers()) {  // std::map: ascending addresses
    if (!device->WriteReg(reg, value)) return false;
  }
  if (!device->Execute(5)) return false;
  if (!device->SetPreamblePattern(0xAA)) return false;
  if (!device->SetState(STATE_IDLE)) return false;
  Sleep(PROGRAM_SETTLE);
  return device->SetRX();
}

void CRadioLoop::doRFCommunication() {
  try {
    RaisePriority();
    WaitForEngine();
    ReplaceDevice();
    store_->setFlag<FLAG_SERVICE_RUNNING>(true);
    CDataStore::TTransceiverSettings settings;
    store_->getTransceiverSettings(settings);
    std::shared_ptr<Kavrix> device = Device();
    if (device->Find(settings.VendorId, settings.ProductId, settings.VersionNo)) {
      InitTransceiver();
      store_->setFlag<FLAG_TRANSCEIVER_PRESENT>(true);
      device->SetRX();
    }
    // Without a transceiver the first call of the loop fails and the
    // recovery searches for it.
    for (;;) Pass();
  } catch (const Interrupted&) {
    // fall through to the end below
  } catch (const std::exception& e) {
    Log(1, "std::exception \"%s\" in %s", e.what(), kThreadName);
  } catch (...) {
    Log(1, "unkown exception in %s", kThreadName);
  }
  Log(4, "terminating WeatherStation communication thread.");
  if (std::shared_ptr<Kavrix> device = Device()) device->SetRX();
}

void CRadioLoop::Preamble(std::shared_ptr<Kavrix> device, bool& last) {
  const CDataStore::ERequestState state = store_->getRequestState();
  if (state == CDataStore::STATE_POSTED) {
    // If this or the next call fails, the request stays posted and a later pass tries the preamble
    // again.
    last = device->SetPreamblePattern(0xAA);
    if (last) last = device->SetState(STATE_PREAMBLE);
    if (last) {
      store_->setRequestState(CDataStore::STATE_SENDING_PREAMBLE);
      const auto end = SteadyClock::now() + std::chrono::milliseconds(store_->getPreambleDuration());
      // Sending ends early once the pending request is no longer a first-time configuration.
      while (SteadyClock::now() < end && store_->getRequestType() == CDataStore::REQUEST_FIRST_TIME_CONFIG) {
        store_->RequestTick();
        Sleep(PASS_SLEEP);
        store_->setFlag<FLAG_SERVICE_RUNNING>(true);
      }
      // Tested again, so that a request that took its place during the preamble is not marked as
      // waiting for registration.
      if (store_->getRequestType() == CDataStore::REQUEST_FIRST_TIME_CONFIG) {
        store_->setRequestState(CDataStore::STATE_WAIT_REGISTRATION);
        registrationDeadline_ = SteadyClock::now() + std::chrono::milliseconds(store_->getRegisterWaitTime());
      }
    }
    last = device->SetRX();
  } else if (state == CDataStore::STATE_WAIT_REGISTRATION && SteadyClock::now() >= registrationDeadline_) {
    store_->setRequestState(CDataStore::STATE_TIMEOUT);
    store_->RequestNotify();
  }
}

void CRadioLoop::Pass() {
  std::shared_ptr<Kavrix> device = Device();
  bool last = true;
  if (store_->getRequestType() == CDataStore::REQUEST_FIRST_TIME_CONFIG) Preamble(device, last);

  unsigned length = 0;
  unsigned char state[2] = {};
  last = device->GetState(state);
  if (last) {
    if (state[0] == STATE_FRAME_WAITING) {
      last = device->GetFrame(buffer_, length);
      if (!last) {
        // A frame the transceiver reports longer than it can hold fails the
        // call but is gone; only a transceiver that no longer answers is lost.
        length = 0;
        last = device->GetState(state);
      }
    }
    // Reached without a frame too; the dispatcher then gets length 0.
    if (last) {
      if (dispatcher_.GenerateResponse(buffer_, length)) {
        device->SetState(STATE_IDLE);
        last = device->SetFrame(buffer_, length);
        if (last) last = device->SetTX();
        if (last) {
          // Waits for the end of sending, at most SEND_POLLS polls without a pause, while the
          // request's ticks go on.
          for (int poll = 0; poll < SEND_POLLS; ++poll) {
            store_->RequestTick();
            last = device->GetState(state);
            if (last && (state[0] == STATE_IDLE || state[0] == STATE_RECEIVING)) break;
            store_->setFlag<FLAG_SERVICE_RUNNING>(true);
          }
        }
      }
      // After a frame that needs no reply, state still holds STATE_FRAME_WAITING, so reception is
      // switched on again here.
      if (state[0] != STATE_RECEIVING) last = device->SetRX();
    }
  }

  if (!last) {
    Log(4, "A USBDevice funtion returned false!");
    Recover();
  }
  store_->RequestTick();
  // Cleared before programming: a change made meanwhile sets it again.
  bool program = store_->getFlag<FLAG_TRANSCEIVER_SETTING_CHANGE>();
  if (program) store_->setFlag<FLAG_TRANSCEIVER_SETTING_CHANGE>(false);
  if (!program && settingsUnread_ && SteadyClock::now() >= nextSettingsTry_) {
    // Only settings that can be read now are worth the programming.
    nextSettingsTry_ = SteadyClock::now() + SETTINGS_RETRY;
    // InitTransceiver reads the settings once more itself; should that fail, settingsUnread_ stays
    // set and the next try follows after SETTINGS_RETRY.
    program = store_->readTransceiverSettings().has_value();
  }
  if (program) {
    InitTransceiver();
    store_->setFlag<FLAG_TRANSCEIVER_PRESENT>(true);
    // Fetched anew because Recover may have replaced the object the local pointer refers to.
    Device()->SetRX();
  }
  Sleep(PASS_SLEEP);
  store_->setFlag<FLAG_SERVICE_RUNNING>(true);
}

void CRadioLoop::Recover() {
  for (;;) {
    store_->setFlag<FLAG_TRANSCEIVER_PRESENT>(false);
    ReplaceDevice();
    // 50 steps of 20 ms put about a second between searches, with the running flag set again at
    // each step.
    for (int step = 0; step < RECOVERY_STEPS; ++step) {
      Sleep(RECOVERY_STEP);
      store_->setFlag<FLAG_SERVICE_RUNNING>(true);
    }
    CDataStore::TTransceiverSettings settings;
    // Read for every search, so changed vendor, product or version values apply to the next one.
    store_->getTransceiverSettings(settings);
    if (Device()->Find(settings.VendorId, settings.ProductId, settings.VersionNo)) break;
  }
  InitTransceiver();
  store_->setFlag<FLAG_TRANSCEIVER_PRESENT>(true);
  Device()->SetRX();
}
