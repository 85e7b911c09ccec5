/*
 * Checks a label request and sends its decoded bytes to a printer as one RAW spooler job.
 * print_label tests the name, the encoded length, the base64, the decoded size and the label's
 * form, then looks for the printer among the enumerated ones; the first failure returns a message
 * before a job exists. Only then does RawJob open the printer, write the data and close it,
 * aborting the job if a step fails after its creation.
 */
#include "label.h"

#include <optional>
#include <vector>

#include "base64.h"
#include "printer_messages.h"
#include "printers.h"
#include "text.h"

namespace ilvara::printer {
namespace {

using Bytes = std::span<const unsigned char>;

bool is_ascii_space(unsigned char c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

Bytes trim(Bytes b) {
  std::size_t begin = 0, end = b.size();
  while (begin < end && is_ascii_space(b[begin])) ++begin;
  while (end > begin && is_ascii_space(b[end - 1])) --end;
  return b.subspan(begin, end - begin);
}

bool equals(Bytes b, std::string_view s) {
  return b.size() == s.size() && std::equal(b.begin(), b.end(), s.begin(),
                                            [](unsigned char x, char y) { return x == static_cast<unsigned char>(y); });
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// "P" followed by groups of digits separated by single commas.
bool is_print_command(Bytes line) {
  if (line.size() < 2 || line[0] != 'P') return false;
  bool in_group = false;
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (is_digit(line[i])) {
      in_group = true;
    } else if (line[i] == ',' && in_group) {
      in_group = false;
    } else {
      return false;
    }
  }
  // A trailing comma leaves no group open: "P1,2" passes, "P1," does not.
  return in_group;
}

bool is_epl(Bytes view) {
  std::optional<Bytes> first, last;
  std::size_t start = 0;
  // i runs one past the end so that a last line without a newline is still examined. Trimming also
  // drops the carriage return of a CRLF line.
  for (std::size_t i = 0; i <= view.size(); ++i) {
    if (i == view.size() || view[i] == '\n') {
      const Bytes line = trim(view.subspan(start, i - start));
      if (!line.empty()) {
        if (!first) first = line;
        last = line;
      }
      start = i + 1;
    }
  }
  // A label whose only line is "N" fails: that line is also its last.
  return first && equals(*first, "N") && is_print_command(*last);
}

// One RAW spooler job; the handle is closed on every path.
class RawJob {
 public:
  explicit RawJob(PrintSystem& ps) : ps_(ps) {}
  RawJob(const RawJob&) = delete;
  RawJob& operator=(const RawJob&) = delete;
  ~RawJob() {
    // started_ is still set only when run stopped part way, so a finished job is not aborted. The
    // abort needs the open handle and hence comes before the close.
    if (started_) ps_.abort_printer(handle_);
    if (handle_) ps_.close_printer(handle_);
  }

  Result<std::uint32_t, std::string> run(const std::u16string& name, Bytes data) {
    if (!ps_.open_printer(name.c_str(), &handle_)) {
      // Keeps the destructor from closing a handle that was never opened.
      handle_ = 0;
      return err(spooler_error_text(ps_, msg::kStepOpen));
    }
    static constexpr char16_t kDocName[] = u"Ilvara label";
    static constexpr char16_t kRaw[] = u"RAW";
    const std::uint32_t job = ps_.start_doc_printer(handle_, DocInfo1{kDocName, nullptr, kRaw});
    if (job == 0) return err(spooler_error_text(ps_, msg::kStepCreateJob));
    started_ = true;

    if (!ps_.start_page_printer(handle_)) return err(spooler_error_text(ps_, msg::kStepStartLabel));
    std::size_t offset = 0;
    while (offset < data.size()) {
      const std::size_t remaining = data.size() - offset;  // at most 1 MiB, fits 32 bits
      std::uint32_t written = 0;
      if (!ps_.write_printer(handle_, data.data() + offset, static_cast<std::uint32_t>(remaining), &written)) {
        return err(spooler_error_text(ps_, msg::kStepWrite));
      }
      // A count of zero could repeat forever, and one above remaining would push offset past the
      // end of the data.
      if (written == 0 || written > remaining) return err(std::string(msg::kNoProgress));
      offset += written;
    }
    if (!ps_.end_page_printer(handle_)) return err(spooler_error_text(ps_, msg::kStepEndLabel));
    if (!ps_.end_doc_printer(handle_)) return err(spooler_error_text(ps_, msg::kStepEndJob));
    started_ = false;  // the job is complete: nothing to abort
    return job;
  }

 private:
  PrintSystem& ps_;
  PrinterHandle handle_ = 0;
  bool started_ = false;
};

}  // namespace

bool acceptable_printer_name(std::string_view name) {
  // The name is later passed on as a null-terminated string, so an embedded null would cut it
  // short and could open a different printer.
  return !is_blank(name) && scalar_count(name) <= kMaxPrinterNameChars && name.find('\0') == std::string_view::npos;
}

bool is_label_form(Bytes bytes, LabelFormat format) {
  const Bytes view = trim(bytes);
  if (format == LabelFormat::zpl) {
    // The size test comes first because first(3) and last(3) need at least three bytes.
    return view.size() >= 3 && equals(view.first(3), "^XA") && equals(view.last(3), "^XZ");
  }
  return is_epl(view);
}

Result<LabelPrintResult, std::string> print_label(PrintSystem& ps, const LabelRequest& request) {
  if (!acceptable_printer_name(request.printerName)) return err(std::string(msg::kChoosePrinter));
  // Bounds the decoding buffer before it is allocated.
  if (request.dataBase64.size() > kMaxLabelBase64) return err(std::string(msg::kLabelTooLarge));
  const std::optional<std::vector<unsigned char>> data = base64_decode_canonical(request.dataBase64);
  if (!data) return err(std::string(msg::kLabelData));
  if (data->empty() || data->size() > kMaxLabelBytes) return err(std::string(msg::kLabelSize));
  if (!is_label_form(*data, request.format)) return err(std::string(msg::kLabelForm));

  auto printers = enumerate_printers(ps);
  if (!printers) return err(std::move(printers.error()));
  if (!contains_printer(*printers, request.printerName)) return err(std::string(msg::kPrinterNotFound));

  RawJob job(ps);
  // The decoded bytes go out whole, not the trimmed view used for the form check.
  auto id = job.run(utf8_to_utf16(request.printerName), *data);
  if (!id) return err(std::move(id.error()));
  return LabelPrintResult{*id};
}

}  // namespace ilvara::printer
