// The engine's tests and benchmarks name the shared loopback listeners here.
#pragma once

#include "tests/support/listener.h"

namespace tqr::sapb1::testing {

using testsupport::ClosedPort;
using testsupport::Listener;

}  // namespace tqr::sapb1::testing
