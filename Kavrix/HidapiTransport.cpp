// Production backend: hidapi (hidraw) for feature reports, the hidraw node
// opened a second time for input reports.
#include <fcntl.h>
#include <hidapi.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "HidReportDescriptor.h"
#include "HidTransport.h"

namespace kavrix {

namespace {

class HidapiTransport final : public IHidTransport {
 public:
  HidapiTransport(hid_device* feature, int input, InputReportLayout layout)
      : feature_(feature), input_(input), layout_(layout) {}
  ~HidapiTransport() override {
    hid_close(feature_);
    ::close(input_);
  }
  HidapiTransport(const HidapiTransport&) = delete;
  HidapiTransport& operator=(const HidapiTransport&) = delete;

  bool SetFeature(const uint8_t* report, size_t length) override {
    return hid_send_feature_report(feature_, report, length) >= 0;
  }

  bool GetFeature(uint8_t* report, size_t length) override {
    return hid_get_feature_report(feature_, report, length) >= 0;
  }

  size_t ReadInput(uint8_t reportId, uint8_t* buffer, size_t capacity, int timeoutMs) override {
    // Without a readable descriptor the whole buffer is the report.
    const size_t length = layout_.inputReportByteLength ? layout_.inputReportByteLength : capacity;
    if (length < 1 || length > capacity) return 0;
    buffer[0] = reportId;
    pollfd pfd{input_, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&pfd, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0 || !(pfd.revents & POLLIN)) return 0;
    // hidraw leaves out the id byte when the device does not number its reports.
    uint8_t* target = layout_.numberedReports ? buffer : buffer + 1;
    const size_t room = layout_.numberedReports ? length : length - 1;
    const ssize_t got = ::read(input_, target, room);
    if (got <= 0) return 0;
    return length;
  }

 private:
  hid_device* feature_;
  int input_;
  InputReportLayout layout_;
};

InputReportLayout ReadLayout(int fd) {
  int size = 0;
  if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0) return {};
  hidraw_report_descriptor descriptor;
  std::memset(&descriptor, 0, sizeof descriptor);
  descriptor.size = static_cast<uint32_t>(size);
  if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return {};
  return ParseInputReportLayout(descriptor.value, descriptor.size);
}

}  // namespace

std::unique_ptr<IHidTransport> OpenHidapiTransport(unsigned vendorId, unsigned productId) {
  if (hid_init() != 0) return nullptr;
  // Enumerate everything: hidapi treats an id of 0 as "any", the match here is exact.
  hid_device_info* devices = hid_enumerate(0, 0);
  std::unique_ptr<IHidTransport> found;
  for (hid_device_info* info = devices; info && !found; info = info->next) {
    if (info->vendor_id != vendorId || info->product_id != productId || !info->path) continue;
    hid_device* feature = hid_open_path(info->path);
    if (!feature) continue;
    const int input = ::open(info->path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (input < 0) {
      hid_close(feature);
      continue;
    }
    found = std::make_unique<HidapiTransport>(feature, input, ReadLayout(input));
  }
  hid_free_enumeration(devices);
  return found;
}

}  // namespace kavrix
