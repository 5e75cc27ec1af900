#pragma once
// The velto object of the patching runtime: three inlets (timed commands,
// messages, "join"/"leave"), three outlets (Commands, Messages, Status).
// Each object owns one CoopApp, built in velto_new and deleted in
// velto_free; everything from the network reaches the outlets through the
// runtime's scheduler, never from a library thread.
#include <memory>

#include "platform/maxrt/include/maxrt.h"
#include "velto/coop/coopapp.h"

namespace velto {

constexpr std::size_t kNameSize = 256;  // 255 characters and the zero

class MaxSide;

struct t_velto {
  t_object header;
  char user[kNameSize];
  char group[kNameSize];
  char role[kNameSize];
  void* proxy1;
  void* proxy2;
  long inletnum;
  t_outlet* status;    // right
  t_outlet* commands;  // left
  t_outlet* messages;  // middle
  MaxSide* side;       // owned: hands the application's outputs to the scheduler
  CoopApp* app;        // owned
};

}  // namespace velto
