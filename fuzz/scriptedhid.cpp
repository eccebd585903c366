/*
 * Stands in for hidapi under the fuzz target: the hid_ functions at the end forward to one shared
 * object that answers from the input bytes. load installs an input and clears the previous state.
 * write gathers reports into requests and draws each request's fate from the script at its first
 * report; read then hands out the reply that was drawn. Each request keeps what was written, how
 * often it was read and what the caller saw. Calls out of order are noted as misuses instead of
 * stopping the run, so the target judges them once the transfer is over.
 */
#include "scriptedhid.h"

#include <hidapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The script after the identity reply: one selector byte per request, taken when the request's
// first report is written. Selector modulo 16:
//   0-9, 14, 15  full reply: the next 64 bytes (a script that runs out is padded with zeros)
//   10           no reply within the time-out (hid_read_timeout returns 0)
//   11           the read fails (-1)
//   12           short reply: 1 + (next byte % 63) bytes, then those bytes
//   13           the write of report (next byte % 18) fails; the later reports are never sent
// A script that has run out leaves every further request unanswered.

namespace {

// 256 is a multiple of 16, so each selector is chosen by exactly 16 byte values.
constexpr int kSelectorModulus = 16;
constexpr int kSelectNone = 10;
constexpr int kSelectReadError = 11;
constexpr int kSelectShort = 12;
constexpr int kSelectWriteFailure = 13;

// The handle is the ScriptedHid itself under another type. hid_device is opaque to hidapi's
// callers, so the pointer is only passed back and compared, never dereferenced as a device.
hid_device *toDevice(void *handle)
{
    return static_cast<hid_device *>(handle);
}

} // namespace

ScriptedHid &ScriptedHid::instance()
{
    static ScriptedHid shared;
    return shared;
}

void ScriptedHid::load(const std::uint8_t *data, std::size_t size)
{
    // The input is referenced, not copied, so the caller must keep it alive until the transfer has
    // ended.
    m_script = data;
    m_size = size;
    m_cursor = 0;
    // A handle or half-written request left by the previous input must not count against this one.
    m_open = false;
    m_writing = false;
    m_opens = 0;
    m_closes = 0;
    m_requests.clear();
    m_misuses.clear();
}

std::uint8_t ScriptedHid::takeByte()
{
    // An exhausted script yields 0, which also settles missing operands: a final selector 12 gives
    // a short reply of one zero byte, a final 13 fails report 0.
    return available() > 0 ? m_script[m_cursor++] : 0;
}

void ScriptedHid::takeBytes(std::vector<std::uint8_t> &target, std::size_t count)
{
    // With 64 bytes asked for and 10 left, the target gets those 10 and 54 zeros, and the cursor
    // moves by 10 only.
    const std::size_t taken = std::min(count, available());
    target.assign(m_script + m_cursor, m_script + m_cursor + taken);
    target.resize(count, 0);
    m_cursor += taken;
}

void ScriptedHid::scriptNextRequest(Request &request)
{
    // write appends the request before calling this, so a size of 1 means the first one. If fewer
    // than 64 bytes are there, nothing is consumed and the request keeps its initial reply.
    if (m_requests.size() == 1) {
        // The first request is answered by the first 64 bytes, whatever it is.
        if (available() >= std::size_t(kReportSize)) {
            request.reply = Reply::Full;
            takeBytes(request.replyBytes, kReportSize);
        }
        return;
    }
    if (available() == 0)
        return;
    const int selector = takeByte() % kSelectorModulus;
    switch (selector) {
    case kSelectNone:
        request.reply = Reply::None;
        break;
    case kSelectReadError:
        request.reply = Reply::ReadError;
        break;
    case kSelectShort:
        request.reply = Reply::Short;
        // The length byte is taken before the content and gives 1 to 63 bytes: 130 % 63 is 4, so 5
        // bytes follow.
        takeBytes(request.replyBytes, 1 + takeByte() % (kReportSize - 1));
        break;
    case kSelectWriteFailure:
        // The remainder is always a report that a frame has. A byte of 20 gives 2, so reports 0
        // and 1 go through and the third write fails.
        request.failAtReport = takeByte() % kFrameReports;
        break;
    default:
        request.reply = Reply::Full;
        takeBytes(request.replyBytes, kReportSize);
        break;
    }
}

void *ScriptedHid::open()
{
    // A second open is noted but still counted, so the target's check for a single open sees it
    // too.
    if (m_open)
        misuse("hid_open while a handle is open");
    m_open = true;
    ++m_opens;
    return this;
}

void ScriptedHid::close(void *handle)
{
    if (handle != this || !m_open)
        misuse("hid_close on a handle that is not open");
    m_open = false;
    ++m_closes;
}

int ScriptedHid::write(void *handle, const std::uint8_t *data, std::size_t length)
{
    if (handle != this || !m_open) {
        misuse("hid_write on a handle that is not open");
        return -1;
    }
    // The buffer is one report with its ID byte in front. The length is tested first, so data[0]
    // is not read from an empty buffer.
    if (length != std::size_t(kReportBufferSize) || data[0] != 0) {
        misuse("hid_write of something other than one report with report ID 0");
        return -1;
    }
    if (!m_writing) {
        // A request cut off by a failed write is not complete and owes no read, so the next one
        // may follow at once.
        if (!m_requests.empty() && m_requests.back().complete && m_requests.back().reads == 0)
            misuse("request written before the previous reply was read");
        m_requests.emplace_back();
        Request &request = m_requests.back();
        // The first byte after the report ID tells the two request sizes apart: an identity query
        // is a single report, anything else a whole frame.
        request.reports = data[1] == protocol::kIdentityCommand ? 1 : kFrameReports;
        scriptNextRequest(request);
        m_writing = true;
    }
    Request &request = m_requests.back();
    // The bytes kept so far give the index of this report: 128 bytes mean two reports are in and
    // this is number 2.
    const int report = int(request.bytes.size()) / kReportSize;
    // The failing report is not stored and the request stays incomplete. Clearing m_writing makes
    // the next write begin a new request instead of continuing this one.
    if (report == request.failAtReport) {
        m_writing = false;
        return -1;
    }
    request.bytes.insert(request.bytes.end(), data + 1, data + kReportBufferSize);
    if (report + 1 == request.reports) {
        request.complete = true;
        m_writing = false;
    }
    return int(length);
}

int ScriptedHid::read(void *handle, std::uint8_t *data, std::size_t length, int timeoutMs)
{
    if (handle != this || !m_open) {
        misuse("hid_read_timeout on a handle that is not open");
        return -1;
    }
    if (m_requests.empty() || !m_requests.back().complete || m_writing) {
        misuse("hid_read_timeout with no complete request outstanding");
        return -1;
    }
    Request &request = m_requests.back();
    // Counted before the length check, so a read with a wrong length still uses up the request's
    // one read.
    if (++request.reads > 1) {
        misuse("a second read for one request");
        return -1;
    }
    request.readTimeoutMs = timeoutMs;
    if (length != std::size_t(kReportSize)) {
        misuse("hid_read_timeout for other than one 64-byte report");
        return -1;
    }
    // Whatever the caller's buffer held stays where the reply does not reach: keep it, so the
    // check sees exactly what the updater sees.
    std::memcpy(request.seen.data(), data, kReportSize);
    // Without a reply the caller's buffer is left alone, and seen keeps the copy of it made above.
    switch (request.reply) {
    case Reply::None:
        return 0;
    case Reply::ReadError:
        return -1;
    case Reply::Full:
    case Reply::Short:
        break;
    }
    // The reply is at most one report long, so it fits the length checked above. A reply of 5
    // bytes replaces bytes 0 to 4, while 5 to 63 keep their old content in both data and seen.
    std::memcpy(data, request.replyBytes.data(), request.replyBytes.size());
    std::memcpy(request.seen.data(), request.replyBytes.data(), request.replyBytes.size());
    return int(request.replyBytes.size());
}

void ScriptedHid::misuse(const std::string &text)
{
    m_misuses.push_back(text);
}

// hidapi, as far as the updater calls it.

int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    return 0;
}

// One device, always present: the script decides what it answers, not whether it is there.
struct hid_device_info HID_API_EXPORT *HID_API_CALL hid_enumerate(unsigned short vendor_id,
                                                                  unsigned short product_id)
{
    // As in hidapi, an ID of 0 matches any device.
    const bool matches = (vendor_id == 0 || vendor_id == protocol::kVendorId) &&
                         (product_id == 0 || product_id == protocol::kProductId);
    if (!matches)
        return nullptr;
    // The zeroed record leaves next null, which ends the list after this one entry.
    auto *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
    if (!info)
        return nullptr;
    // A heap copy, because hid_free_enumeration frees the path of each entry.
    info->path = strdup(ScriptedHid::kPath);
    info->vendor_id = protocol::kVendorId;
    info->product_id = protocol::kProductId;
    return info;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info *devs)
{
    while (devs) {
        // The link must be read before its entry is freed.
        hid_device_info *next = devs->next;
        std::free(devs->path);
        std::free(devs);
        devs = next;
    }
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open(unsigned short vendor_id,
                                                 unsigned short product_id,
                                                 const wchar_t * /*serial_number*/)
{
    // Unlike the enumeration, opening does not treat 0 as a wildcard.
    if (vendor_id != protocol::kVendorId || product_id != protocol::kProductId)
        return nullptr;
    return toDevice(ScriptedHid::instance().open());
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open_path(const char *path)
{
    if (!path || std::strcmp(path, ScriptedHid::kPath) != 0)
        return nullptr;
    return toDevice(ScriptedHid::instance().open());
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device * /*dev*/, int /*nonblock*/)
{
    // The mode has no effect here: read takes its time-out from each call, and hid_read, which
    // would depend on the mode, is noted as a misuse.
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device *dev, const unsigned char *data, size_t length)
{
    return ScriptedHid::instance().write(dev, data, length);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device *dev, unsigned char *data,
                                                 size_t length, int milliseconds)
{
    return ScriptedHid::instance().read(dev, data, length, milliseconds);
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device * /*dev*/, unsigned char * /*data*/,
                                         size_t /*length*/)
{
    ScriptedHid::instance().misuse("hid_read called; the updater reads only with a time-out");
    return -1;
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device *dev)
{
    ScriptedHid::instance().close(dev);
}

HID_API_EXPORT const wchar_t *HID_API_CALL hid_error(hid_device * /*dev*/)
{
    // The text is a static literal that the caller must not free; the handle is not looked at, so
    // a null one works too.
    return L"scripted device";
}
