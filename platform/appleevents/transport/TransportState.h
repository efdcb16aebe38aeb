// TransportState.h — one state for both sides of the transport, because a
// send's wait serves the listener and the incoming connections too: the
// state of one process's transport, the socket addresses, and the few calls
// the client makes into the server.
//
// Internal to the transport (TransportState.cpp, TransportServer.cpp,
// TransportClient.cpp). A forked child drops the state it inherited and
// starts over (Current()).
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/appleevents/AppleEvents.h"
#include "platform/appleevents/transport/Connection.h"
#include "platform/appleevents/transport/Limits.h"
#include "platform/eventloop/CarbonEvents.h"
#include "platform/eventloop/EventLoopSources.h"

namespace macplatform::ae::transport {

using ConnectionPtr = std::shared_ptr<Connection>;

// ---------------------------------------------------------------------------
// State (TransportState.cpp).

// The limits in force; kept across a fork.
Limits& TheLimits();

struct State {
  pid_t owner = 0;           // the process this state belongs to
  int listener = -1;
  eventloop::SourceId listenerSource = 0;
  bool listenerPaused = false;  // out of descriptors, no reserve: not polled
  int reserveFd = -1;        // spent to accept and close when descriptors run out
  transport::Budget budget{TheLimits().bufferBudget};
  EventLoopTimerRef sweepTimer = nullptr;  // a forked child's loop still has it
  std::string socketPath;    // unlinked at exit by its owner
  std::map<int, ConnectionPtr> servers;          // accepted, by fd
  std::map<UInt32, ConnectionPtr> clients;       // to other processes, by serial
  std::map<UInt32, AEDesc> replies;              // arrived, by request number
  std::set<UInt32> waiting;                      // requests a send waits for
  UInt32 nextRequest = 1;
  UInt32 ownSerial = 0;      // the process's own serial number, as last checked
  double ownSerialChecked = -INFINITY;
};

// The state of this process's transport; a forked child's inherited state
// is dropped (its parent's socket file left alone) on the first call.
State& Current();

// Removes the own socket file at exit; installed by the first listen.
void UnlinkAtExit();

// ---------------------------------------------------------------------------
// Sockets (TransportState.cpp).

// Fills a socket address for `name` in the private folder `dir`. A path too
// long for sun_path is reached through /proc/self/fd of the folder, whose
// descriptor goes to *dirFd for the caller to close after bind or connect.
// bdNamErr when the path cannot be put in an address.
[[nodiscard]] OSErr MakeAddress(const std::string& dir, const std::string& name, sockaddr_un* addr, int* dirFd);

// Whether the process at the other end of `fd` runs as this user.
bool PeerIsSameUser(int fd);

// ---------------------------------------------------------------------------
// Receiving (TransportServer.cpp), also from a send's wait.

// On receipt an event's 'addr' becomes its sender; the address it was sent
// to stays readable as 'from' (keyOriginalAddressAttr).
[[nodiscard]] OSErr MarkReceived(AppleEvent* event, UInt32 senderSerial);

// The listener and the incoming connections, served from a poll that is not
// the loop's: a send's wait polls them beside its own connection, since the
// loop (its sources and its sweep) does not run while a send waits. Both use
// the same rules: what each descriptor waits for, accepting (and pausing the
// listener for want of descriptors), one event per connection and turn.
struct ListenerWatch {
  size_t first = 0;        // index in the poll set of the first descriptor added
  bool listening = false;  // the listener is at `first`
  std::vector<ConnectionPtr> servers;  // after it, in order
};

// Adds to `fds` what the loop's sources would wait on now: the listener
// unless paused, and each incoming connection that waits for something. A
// listener paused for want of descriptors is first tried again, and while
// it stays paused *seconds is cut to the sweep's pace so that the caller
// wakes to try again.
void WatchListeners(std::vector<pollfd>* fds, double* seconds, ListenerWatch* watch);

// Serves what the poll found ready among the descriptors WatchListeners
// added: accepts at the listener, then one turn of each connection.
void ServeListeners(const std::vector<pollfd>& fds, const ListenerWatch& watch);

}  // namespace macplatform::ae::transport
