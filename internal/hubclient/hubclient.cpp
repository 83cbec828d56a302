/*
 * Every OfflineStub operation returns the single shared ErrUnavailable error. IsUnavailable walks
 * an error's cause chain and compares pointers against that error, and Available enrols once with
 * an empty request, reporting false only when that chain reaches ErrUnavailable.
 */
#include "internal/hubclient/hubclient.h"

namespace tqr::hubclient {

// A function-local static gives one object for the whole process, which makes the pointer
// comparison in IsUnavailable meaningful.
const std::shared_ptr<const Error>& ErrUnavailable() {
  static const auto err = std::make_shared<const Error>(
      Error{"TELQAR Hub connection is not available in this version", nullptr});
  return err;
}

bool IsUnavailable(const std::shared_ptr<const Error>& err) {
  for (const Error* e = err.get(); e != nullptr; e = e->cause.get()) {
    if (e == ErrUnavailable().get()) return true;
  }
  return false;
}

Result<Enrollment> OfflineStub::Enroll(const net::ContextPtr&, const EnrollRequest&) {
  return std::unexpected(ErrUnavailable());
}

Result<SealedCredentials> OfflineStub::FetchSealedCredentials(const net::ContextPtr&,
                                                              const std::string&) {
  return std::unexpected(ErrUnavailable());
}

Result<void> OfflineStub::SendReport(const net::ContextPtr&, const Report&) {
  return std::unexpected(ErrUnavailable());
}

bool Available(const net::ContextPtr& ctx, Client& client) {
  auto r = client.Enroll(ctx, EnrollRequest{});
  return r.has_value() || !IsUnavailable(r.error());
}

}  // namespace tqr::hubclient
