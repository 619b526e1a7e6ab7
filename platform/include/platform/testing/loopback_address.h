// OwnLoopbackAddress: the loopback address of this test process's servers. Every address of
// 127.0.0.0/8 reaches the machine itself; a server on an address of its own keeps its port when it
// is started again, and is reached only by the clients pointed at it. Safe from any thread.
#pragma once

#include <string>

namespace velotrix::testing {

// "127.x.y.z": 127.1.0.0 plus the process id (Linux's ids stay below 2^22), so that no test
// process running beside this one (CTest runs each test in a process of its own) serves on it.
// Never one of 127.0.0.0/16, where 127.0.0.1 serves everything else and velotrix-server keeps
// peers apart on 127.0.0.2.
//   process 4242 -> "127.1.16.146"
std::string OwnLoopbackAddress();

}  // namespace velotrix::testing
