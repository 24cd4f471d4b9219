// The PC serial driver at register level on the emulated PC: what goes to
// the UART, the 8259, the vector table and the FOSSIL driver, and what the
// ring gives back.
#include "line/port_pc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "line/port.h"
#include "platform/clock.h"
#include "platform/pc.h"
#include "support/clock.h"
#include "support/signals.h"
#include "tests/emulated_pc/emu_pc.h"
#include "tests/virtual/virtual_clock.h"

namespace {

// The PC's one port, opened or not, as the tests drive it.
port* pc() { return &port_state.base; }

port* pc_open(int16_t index) {
    char reason[16];
    return port_open(port_options{nullptr, index, -1, 0, 1}, reason, sizeof reason);
}

// All zero, as at program start: the tests run many programs in one process.
void forget_port_state() { std::memset((void*)&port_state, 0, sizeof port_state); }

using lines = std::vector<std::string>;

std::string hex(const char* format, unsigned value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The BIOS's vector for an interrupt before the driver touches it.
far_address bios_vector(uint8_t number) { return far_address{(uint16_t)(0x1000 + 4 * number), 0xF000}; }

bool same_address(far_address a, far_address b) { return a.offset == b.offset && a.segment == b.segment; }

std::string received_so_far() {
    std::string text;
    while (port_rx_ready(pc())) text += (char)port_read(pc());
    return text;
}

int count_of(const lines& log, const std::string& entry) {
    int n = 0;
    for (const std::string& line : log) n += line == entry;
    return n;
}

class pc_port : public testing::Test {
   protected:
    void power_on(emu_pc_setup setup) {
        virtual_clock_reset();
        reset_signals();
        forget_port_state();
        emu_pc_reset(setup);
    }
    void open_direct(int16_t index = 0, uint16_t uart = 0x3F8) {
        emu_pc_setup setup;
        setup.line_uart = uart;
        power_on(setup);
        ASSERT_NE(pc_open(index), nullptr);
        emu_pc_clear_log();
    }
    void open_fossil(int16_t index = 0) {
        emu_pc_setup setup;
        setup.fossil_present = 1;
        power_on(setup);
        ASSERT_NE(pc_open(index), nullptr);
        emu_pc_clear_log();
    }
    void arrive(const std::string& text) {
        for (char c : text) emu_pc_arrive((uint8_t)c);
    }
};

// Opening.

struct open_case {
    int16_t index;
    uint16_t base;
    uint8_t vector;
    uint8_t enable_mask;
};

const open_case open_cases[] = {
    {1, 0x2F8, 0x0B, 0xF7},
    {0, 0x3F8, 0x0C, 0xEF},
    {2, 0x3F8, 0x0C, 0xEF},
    {-1, 0x3F8, 0x0C, 0xEF},
};

TEST_F(pc_port, direct_open_programs_the_table_port_in_fourteen_steps) {
    for (const open_case& c : open_cases) {
        SCOPED_TRACE(c.index);
        emu_pc_setup setup;
        setup.line_uart = c.base;
        power_on(setup);
        ASSERT_NE(pc_open(c.index), nullptr);

        far_address old = bios_vector(c.vector);
        uint8_t masked = 0xB8 & c.enable_mask;
        lines expected = {
            hex("int14 04 al=00 bx=0000 dx=%04X -> 0400", (uint16_t)c.index),
            hex("getvec %02X", c.vector) + hex(" -> F000:%04X", old.offset),
            "cli",
            "sti",
            hex("setvec %02X 2000:0100", c.vector),
            hex("out %03X 0B", c.base + 4u),
            hex("out %03X 00", c.base + 2u),
            hex("in %03X 60", c.base + 5u),
            hex("in %03X 60", c.base + 5u),
            hex("in %03X 00", c.base),
            hex("in %03X 00", c.base + 3u),
            hex("out %03X 00", c.base + 3u),
            hex("out %03X 01", c.base + 1u),
            "in 021 B8",
            hex("out 021 %02X", masked),
            "out 020 20",
        };
        EXPECT_EQ(emu_pc_log_text(), expected);

        EXPECT_EQ(port_state.port_index, c.index);
        EXPECT_EQ(port_state.fossil, 0);
        EXPECT_EQ(port_state.data_port, c.base);
        EXPECT_EQ(port_state.ier_port, c.base + 1);
        EXPECT_EQ(port_state.lcr_port, c.base + 3);
        EXPECT_EQ(port_state.mcr_port, c.base + 4);
        EXPECT_EQ(port_state.lsr_port, c.base + 5);
        EXPECT_EQ(port_state.msr_port, c.base + 6);
        EXPECT_EQ(port_state.vector, c.vector);
        EXPECT_EQ(port_state.pic_enable_mask, c.enable_mask);
        EXPECT_EQ(port_state.saved_pic_mask, 0xB8);
        EXPECT_TRUE(same_address(port_state.saved_vector, old));
        EXPECT_TRUE(same_address(emu_pc_vector(c.vector), pc_receive_handler()));
        EXPECT_EQ(emu_pc_mask(), masked);
        EXPECT_EQ(emu_pc_uart(c.base).mcr, 0x0B);
        EXPECT_EQ(emu_pc_uart(c.base).ier, 0x01);
        EXPECT_EQ(emu_pc_line().dtr, 1);
    }
}

TEST_F(pc_port, fossil_open_passes_the_number_as_given_and_touches_nothing_else) {
    for (const open_case& c : open_cases) {
        SCOPED_TRACE(c.index);
        emu_pc_setup setup;
        setup.fossil_present = 1;
        power_on(setup);
        ASSERT_NE(pc_open(c.index), nullptr);
        EXPECT_EQ(emu_pc_log_text(), lines{hex("int14 04 al=00 bx=0000 dx=%04X -> 1954", (uint16_t)c.index)});
        EXPECT_EQ(port_state.fossil, 1);
        EXPECT_EQ(port_state.port_index, c.index);
        EXPECT_EQ(emu_pc_mask(), 0xB8);
        EXPECT_TRUE(same_address(emu_pc_vector(c.vector), bios_vector(c.vector)));
    }
}

TEST_F(pc_port, direct_open_succeeds_with_no_uart_answering) {
    emu_pc_setup setup;
    setup.uart_present = 0;
    power_on(setup);
    EXPECT_NE(pc_open(0), nullptr);
    EXPECT_EQ(port_state.fossil, 0);
    EXPECT_EQ(port_state.saved_pic_mask, 0xB8);
    // The empty bus reads as all ones, and open writes on regardless.
    EXPECT_EQ(count_of(emu_pc_log_text(), "in 3FD FF"), 2);
    EXPECT_EQ(count_of(emu_pc_log_text(), "out 3FB 7F"), 1);
    EXPECT_EQ(emu_pc_mask(), 0xA8);
}

TEST_F(pc_port, direct_open_deselects_the_latch_and_keeps_the_line_settings_found) {
    power_on(emu_pc_setup{});
    pc_outb(0x3FB, 0x9B);  // even parity, latch left selected by someone
    emu_pc_clear_log();
    ASSERT_NE(pc_open(0), nullptr);
    EXPECT_EQ(count_of(emu_pc_log_text(), "in 3FB 9B"), 1);
    EXPECT_EQ(count_of(emu_pc_log_text(), "out 3FB 1B"), 1);
    EXPECT_EQ(emu_pc_uart(0x3F8).lcr, 0x1B);
}

TEST_F(pc_port, open_empties_the_ring) {
    open_direct();
    arrive("left over");
    ASSERT_TRUE(port_rx_ready(pc()));
    ASSERT_NE(pc_open(0), nullptr);
    EXPECT_EQ(port_state.rx_head, 0);
    EXPECT_EQ(port_state.rx_tail, 0);
    EXPECT_FALSE(port_rx_ready(pc()));
}

// Speed.

struct speed_case {
    int index;
    uint8_t fossil_init;
    uint8_t low, high;
    int32_t bps;
};

const speed_case speed_cases[] = {
    {0, 0x43, 0x80, 0x01, 300},  {1, 0x83, 0x60, 0x00, 1200},  {2, 0xA3, 0x30, 0x00, 2400},
    {3, 0xE3, 0x0C, 0x00, 9600}, {4, 0x03, 0x06, 0x00, 19200}, {5, 0x23, 0x03, 0x00, 38400},
};

TEST_F(pc_port, direct_speed_loads_the_divisor_with_the_receive_interrupt_held_off) {
    for (const speed_case& c : speed_cases) {
        SCOPED_TRACE(c.index);
        open_direct();
        port_set_speed(pc(), c.index);
        lines expected = {"cli",        "out 3FB 83", hex("out 3F8 %02X", c.low), hex("out 3F9 %02X", c.high),
                          "out 3FB 03", "sti"};
        EXPECT_EQ(emu_pc_log_text(), expected);
        EXPECT_EQ(emu_pc_uart(0x3F8).divisor, c.low | c.high << 8);
        EXPECT_EQ(emu_pc_uart(0x3F8).ier, 0x01);  // the latch took the high byte, not IER
        EXPECT_EQ(emu_pc_line().bps, c.bps);
        EXPECT_EQ(speed_bps[c.index], c.bps);
    }
}

TEST_F(pc_port, fossil_speed_passes_the_init_byte) {
    for (const speed_case& c : speed_cases) {
        SCOPED_TRACE(c.index);
        open_fossil(1);
        port_set_speed(pc(), c.index);
        ASSERT_EQ(emu_pc_log().size(), 1u);
        const emu_event& call = emu_pc_log()[0];
        EXPECT_EQ(call.kind, emu_int14);
        EXPECT_EQ(call.ah, 0x00);
        EXPECT_EQ(call.al, c.fossil_init);
        EXPECT_EQ(call.bx, 0);
        EXPECT_EQ(call.dx, 1);
        EXPECT_EQ(emu_pc_line().bps, c.bps);
    }
}

TEST_F(pc_port, byte_arriving_while_the_latch_is_selected_is_delivered_after_and_read_right) {
    open_direct();
    emu_pc_arrive_on_write(0x3FB, 0x83, 'K');
    port_set_speed(pc(), 2);
    lines log = emu_pc_log_text();
    lines expected = {"cli",    "out 3FB 83", "out 3F8 30", "out 3F9 00", "out 3FB 03", "sti",
                      "irq 0C", "sti",        "in 3F8 4B",  "cli",        "sti",        "out 020 20"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(received_so_far(), "K");
}

// Why the latch window is held off: with interrupts on, the handler takes
// the divisor for the byte and the byte itself comes after it.
TEST_F(pc_port, handler_in_the_latch_window_would_read_the_divisor) {
    open_direct();
    port_set_speed(pc(), 0);
    emu_pc_arrive_on_write(0x3FB, 0x83, 'K');
    pc_outb(0x3FB, 0x83);
    pc_outb(0x3F8, 0x30);
    pc_outb(0x3F9, 0x00);
    pc_outb(0x3FB, 0x03);
    // Each access in the window lets the handler in again, and each time it
    // takes a latch byte (0x80, then the new 0x30 twice); the byte comes last.
    EXPECT_EQ(received_so_far(), std::string("\x80\x30\x30K", 4));
}

// DTR.

TEST_F(pc_port, direct_dtr_sets_mcr_and_the_mask_from_the_value_open_read) {
    open_direct();
    pc_outb(0x21, 0xFF);  // another program changes the mask meanwhile
    emu_pc_clear_log();

    port_dtr(pc(), 0);
    EXPECT_EQ(emu_pc_log_text(), (lines{"in 3FC 0B", "out 3FC 0A", "out 021 B8"}));
    EXPECT_EQ(emu_pc_line().dtr, 0);

    pc_outb(0x21, 0x00);
    emu_pc_clear_log();
    port_dtr(pc(), 1);
    EXPECT_EQ(emu_pc_log_text(), (lines{"in 3FC 0A", "out 3FC 0B", "out 021 A8"}));
    EXPECT_EQ(emu_pc_line().dtr, 1);
}

TEST_F(pc_port, direct_dtr_on_com2_unmasks_irq3) {
    open_direct(1, 0x2F8);
    port_dtr(pc(), 0);
    port_dtr(pc(), 1);
    EXPECT_EQ(emu_pc_log_text(),
              (lines{"in 2FC 0B", "out 2FC 0A", "out 021 B8", "in 2FC 0A", "out 2FC 0B", "out 021 B0"}));
}

// FOSSIL: every operation, its function number and registers.

struct fossil_case {
    const char* name;
    void (*operation)();
    lines calls;
};

const fossil_case fossil_cases[] = {
    {"dtr on", [] { port_dtr(pc(), 1); }, {"int14 06 al=01 bx=0000 dx=0002 -> 0000"}},
    {"dtr off", [] { port_dtr(pc(), 0); }, {"int14 06 al=00 bx=0000 dx=0002 -> 0000"}},
    {"break on", [] { port_break(pc(), 1); }, {"int14 1A al=01 bx=0000 dx=0002 -> 0000"}},
    {"break any nonzero", [] { port_break(pc(), -7); }, {"int14 1A al=01 bx=0000 dx=0002 -> 0000"}},
    {"break off", [] { port_break(pc(), 0); }, {"int14 1A al=00 bx=0000 dx=0002 -> 0000"}},
    {"write",
     [] { port_write(pc(), 'A'); },
     {"int14 01 al=41 bx=0000 dx=0002 -> 6008", "int14 08 al=00 bx=0000 dx=0002 -> 0000"}},
    {"purge", [] { port_purge(pc()); }, {"int14 0A al=00 bx=0000 dx=0002 -> 0000"}},
    {"carrier", [] { (void)port_carrier(pc()); }, {"int14 03 al=00 bx=0000 dx=0002 -> 6008"}},
    {"rx ready", [] { (void)port_rx_ready(pc()); }, {"int14 03 al=00 bx=0000 dx=0002 -> 6008"}},
    {"close", [] { port_close(pc()); }, {"int14 05 al=00 bx=0000 dx=0002 -> 0000"}},
};

TEST_F(pc_port, fossil_operations_call_their_functions_with_the_port_in_dx) {
    for (const fossil_case& c : fossil_cases) {
        SCOPED_TRACE(c.name);
        open_fossil(2);
        c.operation();
        EXPECT_EQ(emu_pc_log_text(), c.calls);
    }
}

TEST_F(pc_port, fossil_status_bits_give_carrier_and_data) {
    open_fossil(0);
    EXPECT_EQ(port_carrier(pc()), 0);
    EXPECT_EQ(port_rx_ready(pc()), 0);
    emu_pc_set_carrier(1);
    EXPECT_NE(port_carrier(pc()), 0);
    EXPECT_EQ(port_rx_ready(pc()), 0);
    emu_pc_arrive(0xC1);
    EXPECT_NE(port_rx_ready(pc()), 0);
    emu_pc_clear_log();
    EXPECT_EQ(port_read(pc()), 0xC1);  // the whole byte, bit 7 too
    // A read takes only what has come, so it asks first: FOSSIL's receive
    // would wait for a byte.
    EXPECT_EQ(emu_pc_log_text(),
              (lines{"int14 03 al=00 bx=0000 dx=0000 -> 6188", "int14 02 al=00 bx=0000 dx=0000 -> 00C1"}));
    emu_pc_clear_log();
    EXPECT_EQ(port_read(pc()), -1);
    EXPECT_EQ(emu_pc_log_text(), lines{"int14 03 al=00 bx=0000 dx=0000 -> 6088"});
    EXPECT_EQ(port_rx_ready(pc()), 0);
}

TEST_F(pc_port, fossil_purge_drops_waiting_input_and_break_and_dtr_reach_the_line) {
    open_fossil(0);
    emu_pc_arrive('x');
    port_purge(pc());
    EXPECT_EQ(port_rx_ready(pc()), 0);
    port_break(pc(), 1);
    EXPECT_EQ(emu_pc_line().break_on, 1);
    port_break(pc(), 0);
    EXPECT_EQ(emu_pc_line().break_on, 0);
    port_dtr(pc(), 0);
    EXPECT_EQ(emu_pc_line().dtr, 0);
    port_write(pc(), 'Z');
    EXPECT_EQ(emu_pc_line().sent, std::vector<uint8_t>{'Z'});
}

TEST_F(pc_port, fossil_close_deinitialises_and_nothing_else) {
    open_fossil(0);
    port_dtr(pc(), 1);
    port_close(pc());
    EXPECT_EQ(emu_pc_fossil().deinitialised, 1);
    EXPECT_EQ(emu_pc_line().dtr, 1);
    for (const emu_event& e : emu_pc_log()) EXPECT_EQ(e.kind, emu_int14);
    EXPECT_EQ(emu_pc_log().back().ah, 0x05);
}

// Direct mode: break, carrier, write, close.

TEST_F(pc_port, direct_break_sets_and_clears_lcr_bit_6) {
    open_direct();
    port_set_speed(pc(), 1);
    emu_pc_clear_log();
    port_break(pc(), 1);
    EXPECT_EQ(emu_pc_log_text(), (lines{"in 3FB 03", "out 3FB 43"}));
    EXPECT_EQ(emu_pc_line().break_on, 1);
    emu_pc_clear_log();
    port_break(pc(), 0);
    EXPECT_EQ(emu_pc_log_text(), (lines{"in 3FB 43", "out 3FB 03"}));
    EXPECT_EQ(emu_pc_line().break_on, 0);
}

TEST_F(pc_port, direct_carrier_is_msr_bit_7) {
    open_direct();
    EXPECT_EQ(port_carrier(pc()), 0);
    emu_pc_set_carrier(1);
    EXPECT_NE(port_carrier(pc()), 0);
    EXPECT_EQ(emu_pc_log_text(), (lines{"in 3FE 30", "in 3FE B0"}));
}

TEST_F(pc_port, direct_write_waits_for_the_holding_register) {
    open_direct();
    emu_pc_thre_busy(2);
    port_write(pc(), 'A');
    EXPECT_EQ(emu_pc_log_text(), (lines{"in 3FD 00", "in 3FD 00", "in 3FD 60", "out 3F8 41"}));
    EXPECT_EQ(emu_pc_line().sent, std::vector<uint8_t>{'A'});
}

TEST_F(pc_port, direct_close_gives_back_mask_and_vector_and_leaves_the_line_up) {
    for (int dtr : {1, 0}) {
        SCOPED_TRACE(dtr);
        open_direct();
        port_set_speed(pc(), 2);
        port_dtr(pc(), dtr);
        pc_outb(0x21, 0x00);
        emu_pc_clear_log();
        port_close(pc());
        EXPECT_EQ(emu_pc_log_text(), (lines{"out 021 B8", "setvec 0C F000:1030"}));
        EXPECT_EQ(emu_pc_mask(), 0xB8);
        EXPECT_TRUE(same_address(emu_pc_vector(0x0C), bios_vector(0x0C)));
        emu_uart_view uart = emu_pc_uart(0x3F8);
        EXPECT_EQ(uart.ier, 0x01);
        EXPECT_EQ(uart.mcr, dtr ? 0x0B : 0x0A);
        EXPECT_EQ(uart.lcr, 0x03);
        EXPECT_EQ(uart.divisor, 0x30);
        EXPECT_EQ(emu_pc_line().dtr, dtr);
    }
}

// The receive handler and the ring.

TEST_F(pc_port, handler_takes_one_byte_and_acknowledges) {
    open_direct();
    emu_pc_arrive('A');
    EXPECT_EQ(emu_pc_log_text(), (lines{"irq 0C", "sti", "in 3F8 41", "cli", "sti", "out 020 20"}));
    EXPECT_EQ(received_so_far(), "A");
    EXPECT_TRUE(emu_pc_interrupts_enabled());
}

TEST_F(pc_port, ring_holds_1279_of_1280_bytes_the_first_ones) {
    open_direct();
    std::string sent;
    for (int i = 0; i < 1280; i++) sent += (char)(i * 7 + i / 256);
    arrive(sent);
    EXPECT_NE(port_rx_ready(pc()), 0);
    std::string got;
    for (int i = 0; i < 1279; i++) {
        ASSERT_NE(port_rx_ready(pc()), 0) << i;
        got += (char)port_read(pc());
    }
    EXPECT_EQ(port_rx_ready(pc()), 0);
    EXPECT_EQ(got, sent.substr(0, 1279));
}

TEST_F(pc_port, ring_wraps_and_keeps_the_order) {
    open_direct();
    std::string first(1000, 'a'), second;
    for (int i = 0; i < 600; i++) second += (char)('0' + i % 10);
    arrive(first);
    EXPECT_EQ(received_so_far(), first);
    arrive(second);
    EXPECT_EQ(port_state.rx_head, (1000 + 600) - rx_ring_size);
    EXPECT_EQ(received_so_far(), second);
}

TEST_F(pc_port, direct_purge_discards_what_was_not_read) {
    open_direct();
    arrive("stale");
    emu_pc_clear_log();
    port_purge(pc());
    EXPECT_EQ(emu_pc_log_text(), (lines{"cli", "sti"}));
    EXPECT_EQ(port_rx_ready(pc()), 0);
    arrive("new");
    EXPECT_EQ(received_so_far(), "new");
}

TEST_F(pc_port, bytes_in_the_ring_stay_readable_after_dtr_off) {
    open_direct();
    arrive("abc");
    port_dtr(pc(), 0);
    EXPECT_EQ(received_so_far(), "abc");
}

TEST_F(pc_port, nothing_enters_the_ring_while_dtr_is_down) {
    open_direct();
    port_dtr(pc(), 0);
    arrive("xy");
    EXPECT_EQ(port_rx_ready(pc()), 0);
    EXPECT_EQ(count_of(emu_pc_log_text(), "irq 0C"), 0);
    // Unmasking lets the UART's one held byte through; the 8250 kept the last.
    port_dtr(pc(), 1);
    EXPECT_EQ(received_so_far(), "y");
}

struct gate_case {
    const char* name;
    void (*close_gate)();
    void (*open_gate)();
};

const gate_case gate_cases[] = {
    {"OUT2 off", [] { pc_outb(0x3FC, 0x03); }, [] { pc_outb(0x3FC, 0x0B); }},
    {"IRQ masked", [] { pc_outb(0x21, 0xB8); }, [] { pc_outb(0x21, 0xA8); }},
    {"interrupts off", [] { pc_interrupts_off(); }, [] { pc_interrupts_on(); }},
    {"received-data interrupt off", [] { pc_outb(0x3F9, 0x00); }, [] { pc_outb(0x3F9, 0x01); }},
    {"vector elsewhere",
     [] {
         pc_set_vector(0x0C, far_address{0x1030, 0xF000});
     },
     [] { pc_set_vector(0x0C, pc_receive_handler()); }},
};

TEST_F(pc_port, handler_runs_only_when_the_whole_chain_lets_it) {
    for (const gate_case& c : gate_cases) {
        SCOPED_TRACE(c.name);
        open_direct();
        c.close_gate();
        emu_pc_arrive('Q');
        emu_pc_deliver();
        EXPECT_EQ(port_rx_ready(pc()), 0);
        EXPECT_EQ(count_of(emu_pc_log_text(), "irq 0C"), 0);
        c.open_gate();
        EXPECT_EQ(received_so_far(), "Q");
    }
}

TEST_F(pc_port, open_acknowledges_an_interrupt_left_in_service) {
    power_on(emu_pc_setup{});
    emu_pc_set_in_service(0x10);  // IRQ 4 left unacknowledged by whoever ran before
    ASSERT_NE(pc_open(0), nullptr);
    emu_pc_arrive('1');
    EXPECT_EQ(received_so_far(), "1");

    // Without an acknowledge the 8259 holds every further IRQ 4 off.
    emu_pc_set_in_service(0x10);
    emu_pc_arrive('2');
    EXPECT_EQ(port_rx_ready(pc()), 0);
    pc_outb(0x20, 0x20);
    EXPECT_EQ(received_so_far(), "2");
}

TEST_F(pc_port, idle_passes_the_time_to_the_deadline) {
    open_direct();
    port_idle(pc(), 750);
    EXPECT_EQ(clock_ms(), 750);
}

// A PC's port has nothing to refuse with: the open always succeeds, with
// no reason to add.
TEST_F(pc_port, open_gives_the_port_and_no_reason) {
    for (int fossil : {0, 1}) {
        emu_pc_setup setup;
        setup.fossil_present = fossil;
        power_on(setup);
        char reason[16] = "stale";
        EXPECT_EQ(port_open(port_options{nullptr, 0, -1, 0, 1}, reason, sizeof reason), pc()) << fossil;
        EXPECT_STREQ(reason, "") << fossil;
        port_close(pc());
    }
}

TEST_F(pc_port, idle_returns_at_once_on_a_signal) {
    open_direct();
    note_signal(2);
    port_idle(pc(), 5000);
    EXPECT_EQ(clock_ms(), 0);
}

}  // namespace

namespace {

// A 16550 whose FIFO an earlier program left on (trigger level 14): the
// UART asks for the interrupt only once 14 bytes wait, or after 4
// character times of quiet, and the handler takes one byte each time. So
// the tail of every burst would come a byte per 4 character times, and a
// full FIFO loses what comes next. The open turns the FIFO off: the chip
// works as an 8250, every byte its own interrupt, as on the other chips.
TEST_F(pc_port, a_burst_arrives_whole_whatever_fifo_was_left_on) {
    struct chip_case {
        const char* name;
        int fifo_uart;
        int left_fcr;  // what an earlier program wrote to the FCR, -1 nothing
    } cases[] = {
        {"8250", 0, -1},
        {"16550 with its FIFO off", 1, -1},
        {"16550 with its FIFO left on, trigger 14", 1, 0xC1},
        {"16550 with its FIFO left on, trigger 8", 1, 0x81},
    };
    const std::string burst = "CONNECT 2400\r\nD/GAATL/24 CONNECTED\r\n";
    for (const chip_case& c : cases) {
        SCOPED_TRACE(c.name);
        emu_pc_setup setup;
        setup.fifo_uart = c.fifo_uart;
        power_on(setup);
        if (c.left_fcr >= 0) pc_outb(0x3FA, (uint8_t)c.left_fcr);
        ASSERT_NE(pc_open(0), nullptr);
        port_set_speed(pc(), 2);
        EXPECT_EQ(emu_pc_uart(0x3F8).fifo_on, 0);
        EXPECT_EQ(pc_inb(0x3FA) & 0xC0, 0) << "IIR: no FIFO";
        int32_t start = platform_clock_ms();
        arrive(burst);
        EXPECT_EQ(received_so_far(), burst) << "all of it, at once";
        EXPECT_EQ(platform_clock_ms(), start);
        // Bytes that come while interrupts are held off: the chip keeps what
        // it can, and the port still hears what comes after.
        pc_interrupts_off();
        arrive("xyz");
        pc_interrupts_on();
        received_so_far();
        arrive("OK\r\n");
        EXPECT_EQ(received_so_far(), "OK\r\n") << "the port still hears";
        port_close(pc());
    }
}

// The emulated 16550 itself, with its FIFO on as the driver no longer
// leaves it: the tail of a burst below the trigger level comes by the
// character timeout, one byte per 4 character times (at 2400 bps, 17 ms);
// a burst past the trigger level leaves the port deaf.
TEST_F(pc_port, emulated_16550_gives_the_tail_of_a_burst_by_the_character_timeout) {
    emu_pc_setup setup;
    setup.fifo_uart = 1;
    power_on(setup);
    ASSERT_NE(pc_open(0), nullptr);
    port_set_speed(pc(), 2);
    pc_outb(0x3FA, 0xC1);
    EXPECT_EQ(pc_inb(0x3FA) & 0xC0, 0xC0) << "IIR: FIFO on";
    arrive("0123456789ABCDEFGHIJ");
    EXPECT_EQ(received_so_far(), "0123456") << "one byte per interrupt from the 14th on";
    std::vector<int32_t> times;
    std::string rest;
    while (rest.size() < 13) {
        while (!port_rx_ready(pc())) port_idle(pc(), platform_clock_ms() + 1000);
        rest += (char)port_read(pc());
        times.push_back(platform_clock_ms());
    }
    EXPECT_EQ(rest, "789ABCDEFGHIJ");
    EXPECT_EQ(times.front(), 17);
    EXPECT_EQ(times.back(), 13 * 17);
    // A burst while interrupts are held off fills the FIFO past the trigger
    // level: the handler's one byte leaves the request up, so the 8259
    // sees no new edge and the port goes deaf; what comes next overruns.
    pc_interrupts_off();
    arrive("abcdefghijklmnopqrs");
    pc_interrupts_on();
    EXPECT_EQ(received_so_far(), "a");
    arrive("OK");
    pc_idle(platform_clock_ms() + 1000);
    EXPECT_EQ(received_so_far(), "");
    EXPECT_EQ(pc_inb(0x3FD) & 0x03, 0x03) << "LSR: data waiting, overrun";
    port_close(pc());
}

}  // namespace
