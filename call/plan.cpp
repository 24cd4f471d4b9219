#include "call/plan.h"

#include <cstdio>

#include "platform/local_time.h"
#include "support/fatal.h"

void compose_call_plan(call_plan* plan) {
    const char* format = "C D/%s/24,%s,%s";
    if (run_options.network_speed == 0) format = "C D/%s/3,%s,%s";
    if (run_options.network_speed == 1) format = "C D/%s/12,%s,%s";
    int length = std::snprintf(plan->connect_text, sizeof plan->connect_text, format, run_options.city,
                               settings.user_id, settings.password);
    if (length < 0 || length >= (int)sizeof plan->connect_text)
        fatal("connect text is longer than %d characters", (int)sizeof plan->connect_text - 1);
    length = std::snprintf(plan->dial_text, sizeof plan->dial_text, "D%s", run_options.number);
    if (length < 0 || length >= (int)sizeof plan->dial_text)
        fatal("dial text is longer than %d characters", (int)sizeof plan->dial_text - 1);
}

time_record* read_time_record(time_record* record) {
    platform_local_time(record);
    return record;
}

int time_window_open(const time_record* now) { return now->hour > 21 || now->hour < 6 || run_options.force != 0; }
