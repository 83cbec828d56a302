// hubclient: the interface of the future TELQAR hub service (enrol this
// computer, fetch sealed credentials, send reports) and the offline client
// this version ships with, which is always unavailable.
//
//   hubclient::OfflineStub hub;
//   bool soon = !hubclient::Available(net::Background(), hub);  // true
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "internal/net/context.h"

namespace tqr::hubclient {

// An error from a hub client. `cause` lets an error wrap another; identity of
// the innermost one (not its text) tells ErrUnavailable apart.
struct Error {
  std::string message;
  std::shared_ptr<const Error> cause;
};

// The one "not available" error, compared by identity through any wrapping.
const std::shared_ptr<const Error>& ErrUnavailable();
// True when err is ErrUnavailable or wraps it.
bool IsUnavailable(const std::shared_ptr<const Error>& err);

struct EnrollRequest {
  std::string EnrollmentKey;
};
struct Enrollment {
  std::string AgentID;
  std::string OrganizationName;
};
struct SealedCredentials {
  std::vector<std::uint8_t> Blob;
};
struct Report {
  std::vector<std::uint8_t> JSON;
  std::string Text;
};

template <typename T>
using Result = std::expected<T, std::shared_ptr<const Error>>;

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<Enrollment> Enroll(const net::ContextPtr& ctx, const EnrollRequest& req) = 0;
  virtual Result<SealedCredentials> FetchSealedCredentials(const net::ContextPtr& ctx,
                                                           const std::string& ref) = 0;
  virtual Result<void> SendReport(const net::ContextPtr& ctx, const Report& report) = 0;
};

// The client of this version: every operation answers ErrUnavailable.
class OfflineStub final : public Client {
 public:
  Result<Enrollment> Enroll(const net::ContextPtr&, const EnrollRequest&) override;
  Result<SealedCredentials> FetchSealedCredentials(const net::ContextPtr&,
                                                   const std::string&) override;
  Result<void> SendReport(const net::ContextPtr&, const Report&) override;
};

// Asks the client to enrol with an empty key once; false only when it answers
// ErrUnavailable (or an error wrapping it). Blocks as long as Enroll does.
bool Available(const net::ContextPtr& ctx, Client& client);

}  // namespace tqr::hubclient
