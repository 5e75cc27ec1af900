// The velto class: registration, creation and freeing, the four messages
// and the scheduler's callbacks.
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <string>

#include "velto/input.h"
#include "velto/velto.h"
#include "velto/wiretext.h"

namespace velto {

namespace {

// Filled in by setup in main and used by velto_new to make each object.
t_class* g_class = nullptr;

// Objects alive now. A callback that the scheduler runs after its object
// was freed finds it gone and does nothing; freeing waits for a callback
// that is running.
std::recursive_mutex g_liveMutex;
// Holds raw object pointers only as keys for the liveness check; nothing is dereferenced through
// the set.
std::set<const void*> g_live;

// Routing the text through "%s" keeps any percent sign in it from being read as a format
// directive.
void PostText(const std::string& text) { post("%s", text.c_str()); }

void PostFailure(const char* where, const std::exception* e) {
  PostText(std::string("velto: ") + where + " failed: " + (e ? e->what() : "unknown failure"));
}

}  // namespace

void velto_outmessage(void* ob, t_symbol* s, long argc, t_atom* argv);
void velto_outcommand(void* ob, t_symbol* s, long argc, t_atom* argv);
void velto_outstatus(void* ob, t_symbol* s, long argc, t_atom* argv);
void velto_postlog(void* ob, t_symbol* s, long argc, t_atom* argv);
void velto_dojoin(void* ob, t_symbol* s, long argc, t_atom* argv);
void velto_outjoinerror(void* ob, t_symbol* s, long argc, t_atom* argv);

// The application's outputs as scheduler calls for one object.
class MaxSide : public ObjectSide {
 public:
  explicit MaxSide(t_velto* x) : x_(x) {}
  // Status, join and join-error calls carry no atoms, because their handlers read the object's
  // state when they run. Messages and commands are turned from the Latin-1 wire form into UTF-8,
  // parsed into atoms and scheduled with them.
  void Schedule(Output output, long delayMs, const std::string& text) override {
    if (output == Output::Status || output == Output::Join || output == Output::JoinError) {
      schedule_delay(x_,
                     output == Output::Status ? velto_outstatus
                     : output == Output::Join ? velto_dojoin
                                              : velto_outjoinerror,
                     delayMs, nullptr, 0, nullptr);
      return;
    }
    t_atombuf* buffer = atombuf_new(0, nullptr);
    // Without a buffer the output is dropped with no post.
    if (!buffer) return;
    const std::string utf8 = FromWire(text);
    atombuf_text(&buffer, utf8.c_str(), static_cast<long>(utf8.size()));
    schedule_delay(x_, output == Output::Message ? velto_outmessage : velto_outcommand, delayMs, nullptr,
                   buffer->a_argc, buffer->a_argv);
    // Freed right after scheduling.
    atombuf_free(buffer);
  }
  void PostLog(const std::string& line) override {
    // The line is interned as a symbol and posted later at low priority by velto_postlog, which
    // checks that the object is still alive.
    defer_low(x_, velto_postlog, gensym(FromWire(line).c_str()), 0, nullptr);
  }

 private:
  // Not owned: velto_free deletes this side after the application.
  t_velto* const x_;
};

namespace {

// Runs `body` on the object when it is still alive.
template <typename Body>
void OnLive(void* ob, const char* where, Body body) {
  // The lock is held across the check and the body, so velto_free's erase cannot slip in between.
  // Being recursive, it can be taken again on the same thread.
  std::lock_guard<std::recursive_mutex> hold(g_liveMutex);
  if (!g_live.count(ob)) return;
  // No exception may escape into the scheduler's C callback, so each one becomes a post naming
  // `where`.
  try {
    body(static_cast<t_velto*>(ob));
  } catch (const std::exception& e) {
    PostFailure(where, &e);
  } catch (...) {
    PostFailure(where, nullptr);
  }
}

// A leading symbol becomes the selector and the rest its arguments, so atoms "play 3" go out as
// message play with 3. A leading number sends the whole list as a list, and an empty list sends
// nothing.
void Emit(t_outlet* outlet, long argc, t_atom* argv) {
  if (argc <= 0) return;
  if (argv[0].a_type == A_SYM)
    outlet_anything(outlet, argv[0].a_w.w_sym, argc - 1, argv + 1);
  else
    outlet_list(outlet, nullptr, argc, argv);
}

void SetName(char* field, const char* text) {
  // strncpy leaves no terminator when the text fills the limit, so the last byte is set by hand
  // and at most kNameSize-1 bytes are kept.
  std::strncpy(field, text, kNameSize - 1);
  field[kNameSize - 1] = '\0';
}

// A name of "join" in its wire form, or the post that refuses it: names
// travel in Latin-1, hold no separator character, and a group name or a
// role holds no blank either (group messages and role tags split there).
bool WireName(const char* what, const std::string& name, bool blankAllowed, std::string* wire) {
  const WireCheck check = ToWire(name, wire);
  // Tested before any other case so that invalid bytes never reach a post.
  if (check == WireCheck::NotUtf8) {
    // Its bytes are not shown: they are not a text.
    PostText(std::string("velto: ") + what + " name is not valid UTF-8");
    return false;
  }
  // A name beyond Latin-1 or holding a separator character is refused here. So is a group or role
  // that holds a blank once converted. The original name is echoed in the post.
  if (check != WireCheck::Ok || (!blankAllowed && wire->find(' ') != std::string::npos)) {
    PostText(std::string("velto: ") + what + " name '" + name + "' is not valid");
    return false;
  }
  return true;
}

// Stores the names and logs in; the group is joined once the peer is on
// the network. A role "ALL" keeps the stored role. Nothing goes on the
// network when a name is missing or cannot travel.
void Join(t_velto* x, const std::string& user, const std::string& group, const std::string& role) {
  // The administrator refuses a user name of blanks only ("NJO 2").
  if (user.find_first_not_of(' ') == std::string::npos) {
    post("velto: join needs a user name");
    return;
  }
  // Only an empty group is caught here; blanks inside it are caught by WireName.
  if (group.empty()) {
    post("velto: join needs a group name");
    return;
  }
  std::string wireUser, wireGroup, wireRole;
  if (!WireName("user", user, true, &wireUser) || !WireName("group", group, false, &wireGroup)) return;
  // With role ALL, wireRole stays empty, so the length test passes and x->role keeps its old
  // value.
  const bool keepRole = role == "ALL";
  if (!keepRole && !WireName("role", role, false, &wireRole)) return;
  // Counted in characters, as the names travel (one byte each).
  if (wireUser.size() >= kNameSize || wireGroup.size() >= kNameSize || wireRole.size() >= kNameSize) {
    post("velto: names longer than 255 characters are refused");
    return;
  }
  SetName(x->user, wireUser.c_str());
  SetName(x->group, wireGroup.c_str());
  if (!keepRole) SetName(x->role, wireRole.c_str());
  // Names reach the application before Login, so it already holds them when the login starts.
  x->app->SetGroupAndRole(x->group, x->role);
  x->app->Login("VELTO", x->user);
}

}  // namespace

void velto_outmessage(void* ob, t_symbol*, long argc, t_atom* argv) {
  OnLive(ob, "output", [&](t_velto* x) { Emit(x->messages, argc, argv); });
}

void velto_outcommand(void* ob, t_symbol*, long argc, t_atom* argv) {
  OnLive(ob, "output", [&](t_velto* x) { Emit(x->commands, argc, argv); });
}

void velto_outstatus(void* ob, t_symbol*, long, t_atom*) {
  // The member count is read when the callback runs, not when it was scheduled.
  OnLive(ob, "output", [&](t_velto* x) { outlet_int(x->status, x->app->MemberCount()); });
}

void velto_outjoinerror(void* ob, t_symbol*, long, t_atom*) {
  // Shares the status outlet; a join error differs only by the value kJoinErrorStatus.
  OnLive(ob, "output", [&](t_velto* x) { outlet_int(x->status, ObjectSide::kJoinErrorStatus); });
}

void velto_postlog(void* ob, t_symbol* s, long, t_atom*) {
  OnLive(ob, "log", [&](t_velto*) {
    // A null symbol posts nothing.
    if (s) post("%s", s->s_name);
  });
}

void velto_dojoin(void* ob, t_symbol*, long, t_atom*) {
  OnLive(ob, "join", [&](t_velto* x) { x->app->JoinOrCreateGroup(); });
}

void velto_free(t_velto* x) {
  try {
    {
      std::lock_guard<std::recursive_mutex> hold(g_liveMutex);
      // Erased first under the lock. This waits for any running callback and makes later ones
      // return before anything is deleted.
      g_live.erase(x);
    }
    // The application goes before the side it was given, so it cannot schedule through a freed
    // side.
    delete x->app;
    x->app = nullptr;
    delete x->side;
    x->side = nullptr;
    // Proxies are freed in the reverse of their creation order.
    if (x->proxy2) freeobject(x->proxy2);
    if (x->proxy1) freeobject(x->proxy1);
  } catch (const std::exception& e) {
    PostFailure("free", &e);
  } catch (...) {
    PostFailure("free", nullptr);
  }
}

void* velto_new(t_symbol*, long argc, t_atom* argv) {
  auto* x = static_cast<t_velto*>(newobject(g_class));
  if (!x) return nullptr;
  Creation creation;
  try {
    creation = ReadCreation(argc, argv);
    x->side = new MaxSide(x);
    x->app = new CoopApp(x->side, PluginP2PLinkFactory(), creation.interfaceName);
  } catch (const std::exception& e) {
    PostFailure("creation", &e);
  } catch (...) {
    PostFailure("creation", nullptr);
  }
  // Any failure above leaves the object without an application. It is then freed and creation
  // returns null, so no box is made.
  if (!x->app) {
    delete x->side;
    x->side = nullptr;
    freeobject(x);
    return nullptr;
  }
  // Names start empty, so SELF and a join with role ALL read defined text.
  SetName(x->user, "");
  SetName(x->group, "");
  SetName(x->role, "");
  // Inlet 2 is made first so proxies number right to left, matching the inlet checks in
  // ReadAnything, velto_join and velto_leave.
  x->proxy2 = proxy_new(x, 2, &x->inletnum);
  x->proxy1 = proxy_new(x, 1, &x->inletnum);
  // Outlets are also made right to left: commands, created last, is the leftmost, in line with
  // velto_assist's names.
  x->status = intout(x);
  x->messages = outlet_new(x, nullptr);
  x->commands = intout(x);
  {
    std::lock_guard<std::recursive_mutex> hold(g_liveMutex);
    // Registered only once every outlet exists, so a callback never sees a half-built object.
    g_live.insert(x);
  }
  // The creation join runs after registration, so outputs it schedules find a live object.
  if (creation.Joins()) {
    try {
      Join(x, creation.user, creation.group, creation.role);
    } catch (const std::exception& e) {
      PostFailure("join", &e);
    } catch (...) {
      PostFailure("join", nullptr);
    }
  }
  return x;
}

void velto_assist(t_velto*, void*, long, long index, char* text) {
  static const char* const kNames[] = {"Commands", "Messages", "Status"};
  // An index outside 0 to 2 leaves the text unchanged.
  if (index >= 0 && index < 3) std::strcpy(text, kNames[index]);
}

void velto_anything(t_velto* x, t_symbol* s, long argc, t_atom* argv) {
  try {
    // A null selector counts as the empty name, and the stored role serves the SELF selector.
    const Request r = ReadAnything(s ? s->s_name : "", argc, argv, proxy_getinlet(x), x->role);
    switch (r.kind) {
      case Request::Kind::Drop: break;
      case Request::Kind::Post: PostText(r.text1); break;
      case Request::Kind::Message: x->app->SendExtMessage(r.text1, r.text2, r.destination); break;
      case Request::Kind::Command: x->app->SendExtCommand(r.text1, r.delayUs, r.destination); break;
    }
  } catch (const std::exception& e) {
    PostFailure("message", &e);
  } catch (...) {
    PostFailure("message", nullptr);
  }
}

void velto_join(t_velto* x, t_symbol* user, t_symbol* group, t_symbol* role) {
  try {
    // join and leave are taken only on inlet 2.
    if (proxy_getinlet(x) != 2) {
      post("velto: wrong inlet command");
      return;
    }
    // Null symbols become empty names, which Join refuses for user and group.
    Join(x, user ? user->s_name : "", group ? group->s_name : "", role ? role->s_name : "");
  } catch (const std::exception& e) {
    PostFailure("join", &e);
  } catch (...) {
    PostFailure("join", nullptr);
  }
}

void velto_leave(t_velto* x) {
  try {
    if (proxy_getinlet(x) != 2) {
      post("velto: wrong inlet command");
      return;
    }
    // Logout happens before the names are cleared and the application is told the group is gone.
    x->app->Logout();
    SetName(x->user, "");
    SetName(x->group, "");
    SetName(x->role, "");
    x->app->SetGroupAndRole("", "");
  } catch (const std::exception& e) {
    PostFailure("leave", &e);
  } catch (...) {
    PostFailure("leave", nullptr);
  }
}

}  // namespace velto

using namespace velto;

extern "C" MAXRT_EXPORT int main(void) {
  try {
    // Creation arguments arrive as one A_GIMME list for ReadCreation. join takes two symbols and a
    // role that defaults to empty.
    setup(&g_class, (method)velto_new, (method)velto_free, sizeof(t_velto), nullptr, A_GIMME, 0);
    addmess((method)velto_assist, "assist", A_CANT, 0);
    addmess((method)velto_anything, "anything", A_GIMME, 0);
    addmess((method)velto_join, "join", A_SYM, A_SYM, A_DEFSYM, 0);
    addmess((method)velto_leave, "leave", 0);
    post("velto loaded. ver. %s, %s", __DATE__, __TIME__);
  } catch (...) {
    post("velto: loading failed");
  }
  return 0;
}
