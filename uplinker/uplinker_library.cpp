// The exported entry points of libuplinker.so.
#include "c2s_connect_test_impl.h"
#include "c2s_connection_impl.h"
#include "uplinker/c2s_connect_test.h"
#include "uplinker/c2s_connection.h"

namespace velotrix {

// Nothing throws across the library's border: running out of memory is a null result.

IC2SConnection* CreateC2SConnection() {
  try {
    return C2SConnection::ProcessInstance();
  } catch (...) {
    return nullptr;
  }
}

IC2SConnection* GetC2SConnection() { return CreateC2SConnection(); }

IC2SConnectTest* CreateC2SConnectTest() {
  try {
    return C2SConnectTest::CreateForProcess();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace velotrix
