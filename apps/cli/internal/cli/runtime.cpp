/*
 * Decides which stream each result, text or error goes to. useOutput has to run before anything is
 * printed, because until then documents_ is false and no call claims standard output. From then
 * on, under a document form, Print, PrintText and PrintError compete for one claim: the first
 * takes standard output and later ones fall back to standard error. finish comes last and fills
 * the place if it is still free.
 */
#include "cli/runtime.h"

#include <istream>
#include <ostream>
#include <sstream>

namespace velkor::cli {

bool isDocumentForm(std::string_view output) { return output == "json" || output == "yaml" || output == "yml"; }

Runtime::Runtime(std::ostream& out, std::ostream& err, std::istream& in, std::unique_ptr<ConfigSource> config)
    : out_(out), err_(err), in_(in), config_(config ? std::move(config) : defaultConfigSource()) {}

std::string Runtime::output() const {
  // A value set through useOutput wins even when it is an empty string; the reader is asked only
  // before that call.
  if (form_) return *form_;
  return config_->getString("output").value_or("");
}

void Runtime::useOutput(std::string_view output) {
  form_ = std::string(output);
  documents_ = isDocumentForm(output);
}

bool Runtime::claimDocument() const {
  // Test and set share one lock, so two threads cannot both get true.
  std::lock_guard lock(mu_);
  if (documentWritten_) return false;
  documentWritten_ = true;
  return true;
}

Result<void> Runtime::Print(const PrintData& data, const std::vector<std::string>& headers,
                            const std::vector<Row>& rows) const {
  const std::string form = output();
  if (!documents_ || !isDocumentForm(form)) return cli::Print(form, data, headers, rows, out_);
  if (!claimDocument()) {
    // A second result cannot join the first document: it is shown on
    // standard error instead, where it does not break the first.
    return cli::Print(form, data, headers, rows, err_);
  }
  return cli::Print(form, data, headers, rows, out_);
}

Result<void> Runtime::PrintList(const PrintData& data, const std::vector<std::string>& headers,
                                const std::vector<Row>& rows, std::string_view emptyLine) const {
  if (rows.empty() && !documents_) {
    out_ << emptyLine << "\n";
    out_.flush();
    return {};
  }
  return Print(data, headers, rows);
}

Result<void> Runtime::PrintResult(std::string_view line, const PrintData& data) const {
  if (documents_) return Print(data, {}, {});
  out_ << line << "\n";
  out_.flush();
  return {};
}

void Runtime::PrintText(std::string_view text) const {
  if (documents_ && !claimDocument()) {
    err_ << text;
    err_.flush();
    return;
  }
  out_ << text;
  out_.flush();
}

void Runtime::PrintError(const Error& error) const {
  const std::string form = output();
  // The claim is tested last, so a text form never uses it up.
  if (documents_ && isDocumentForm(form) && !claimDocument()) {
    cli::PrintError("", error, out_, err_);  // the "Error: " line on standard error
    return;
  }
  cli::PrintError(form, error, out_, err_);
}

void Runtime::markFailed(const Error& error) const {
  markFailed();
  std::lock_guard lock(mu_);
  // The first recorded error is kept; later ones only set the flag again.
  if (!failure_) failure_ = error;
}

void Runtime::finish() const {
  if (!documents_) return;
  std::optional<Error> failure;
  {
    // The lock ends with this block because PrintError and Print lock mu_ again through
    // claimDocument, and std::mutex is not recursive.
    std::lock_guard lock(mu_);
    if (documentWritten_) return;
    failure = failure_;
  }
  if (failure) {
    PrintError(*failure);
    return;
  }
  const json::Json empty = json::Json::object();
  PrintData data{[&empty] { return empty; }, [&empty] { return empty; }};
  if (auto r = Print(data, {}, {}); !r) {
    err_ << "Error: " << r.error().message() << "\n";
    err_.flush();
  }
}

}  // namespace velkor::cli
