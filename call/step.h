// One exchange with the far end: send a text, wait for an answer, try again.
#pragma once
#include <cstdint>

int run_step(const char* send, const char* expect, uint16_t timeout, int16_t tries);
void send_text(const char* text);
int wait_for_text(const char* expect, uint16_t timeout);
void send_break();
