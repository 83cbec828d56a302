// The service stage. Until its body is part of the build, the run records it as
// not tested, so a run still yields five records.
#include "internal/connectors/sapb1/discoverer.h"

namespace tqr::sapb1 {

connectors::Check discoverer::service(const net::ContextPtr& /*ctx*/) { return notBuilt("service"); }

}  // namespace tqr::sapb1
