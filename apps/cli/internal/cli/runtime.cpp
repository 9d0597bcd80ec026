/*
 * Ties one invocation's streams to its configuration reader and hands the configured output format
 * to the free print functions.
 */
#include "cli/runtime.h"

#include <istream>
#include <ostream>

namespace velkor::cli {

// A null config selects the default source; the streams are held by reference and must outlive
// this object.
Runtime::Runtime(std::ostream& out, std::ostream& err, std::istream& in, std::unique_ptr<ConfigSource> config)
    : out_(out), err_(err), in_(in), config_(config ? std::move(config) : defaultConfigSource()) {}

std::string Runtime::output() const { return config_->getString("output").value_or(""); }

Result<void> Runtime::Print(const PrintData& data, const std::vector<std::string>& headers,
                            const std::vector<Row>& rows) const {
  return cli::Print(output(), data, headers, rows, out_);
}

void Runtime::PrintError(const Error& error) const { cli::PrintError(output(), error, out_, err_); }

}  // namespace velkor::cli
