// The world's questions answered from the phone book and the subscribers.
#include "sim/gateway/gateway.h"
#include "sim/gateway/phonebook.h"
#include "sim/gateway/signon_guard.h"
#include "sim/gateway/subscribers.h"
#include "sim/world/sim.h"

void gateway_hook_world() {
    int book = phonebook_in_use();
    sim_world_hooks.knows_city = book ? phonebook_knows_city : nullptr;
    sim_world_hooks.dials_real_systems = book ? phonebook_in_use : nullptr;
    sim_world_hooks.accepts_subscriber = subscribers_in_use() ? subscribers_accept : nullptr;
    sim_world_hooks.sign_on_failed = signon_report_failure;
}
