// The serial port driver: the receive and transmit rings, flow control, line parameters and
// modem-control lines of one COM port. The UART's interrupt handler is one I/O thread that
// moves bytes between the port's line device and the rings; the rings are single-producer
// single-consumer. Besides them that thread shares only the read-ahead of a line whose far
// side waits while it is not read (a program's pseudo-terminal): whoever takes bytes from the
// receive ring fills it again from there, under that buffer's lock; and the device itself:
// while the thread sleeps, the foreground sends what it has just queued (com_write) under the
// device's lock, which the thread holds whenever it is awake.
//
// Layer: serial, above dos and config. It includes those and platform; what it asks of the
// layers above (the capture, the Break pop-up, the main loop's poll, the dialing's books,
// the log) goes through line_seams.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/fixed_text.h"
#include "platform/line.h"

constexpr int RX_RING_SIZE = 6144;
constexpr int TX_RING_SIZE = 1280;
constexpr int RX_HIGH_WATER = 4096;
constexpr int RX_LOW_WATER = 1048;

struct rx_ring_t {
    uint8_t storage[6160];
    std::atomic<uint16_t> head{0};  // written by the I/O thread only
    std::atomic<uint16_t> tail{0};  // written by the foreground only
    std::atomic<uint16_t> count{0};
    std::atomic<uint16_t> xoff_sent{0};
    std::atomic<uint16_t> high_water{RX_HIGH_WATER};
    std::atomic<uint32_t> xoffs_sent{0};  // XOFFs the ring has sent since start-up (figures)
    // Times the I/O thread has slept for want of room since start-up (figures).
    std::atomic<uint32_t> room_waits{0};
};

struct tx_ring_t {
    uint8_t storage[1296];
    std::atomic<uint16_t> head{0};  // next byte to transmit (whoever holds the device)
    std::atomic<uint16_t> tail{0};  // next free position (foreground)
    std::atomic<uint16_t> busy{0};
    std::atomic<uint16_t> hold{0};
    std::atomic<uint16_t> hold_counter{0};
};

struct com_port_t {
    int16_t port_number = 1;
    int32_t current_speed = 1200;
    int32_t current_uart_speed = 1200;
    int32_t link_speed = 1200;
    fixed_text<6> speed_text;
    int16_t stop_bits = 1, data_bits = 8, parity = 0;
    int16_t format_index = 4;
    int16_t mark_parity_tx = 0;
    std::atomic<int16_t> strip{0};
    std::atomic<int16_t> xoff_honour{0};
    std::string device_name;  // the line device in use ("" when none)
};

extern com_port_t com_port;
extern rx_ring_t rx_ring;
extern tx_ring_t tx_ring;

// Line device for port n (1..4): from --line= when given, else settings D1..D4.
extern std::string line_override;

int com_open();                   // 0 ok; nonzero: no line (com_last_error says why)
std::string com_device_wanted();  // the device com_open opens for the port
// Opens the line com_open last opened again (after it went down); nonzero when there is none.
int com_reopen();
// The device hung up (unplugged, its far end closed, its program ended): nothing passes
// until it comes back or the line is reopened.
bool com_line_down();
// True once per loss of the line, with the device's name: the caller tells the user.
bool com_take_line_lost(std::string& why);
// A modem can be on this line (a serial port, the built-in modem), so modem strings go to it.
bool com_line_has_modem();
// The far end is a program on this machine reached through a pseudo-terminal, no wire between.
bool com_line_instant();
extern char com_last_error[256];
void com_close();
// Before a child program: the I/O thread stops and the device stays open (the modem-control
// lines as they are, a connection still up); received bytes wait in the device until
// com_restore starts the thread again and programs the line anew. Nonzero: no line.
int com_release();
void com_restore();
bool com_released();
// While released: what a program started in this one's place needs to take the line over
// (the device's descriptor is then kept across exec), or "" when the line cannot be handed
// over. com_adopt builds the line from it in the new program.
std::string com_handover();
// With the handover, the state a built-in modem carries besides its descriptor; false when
// the line has none.
bool com_handover_state(modem_state& out);
// A MODEM line comes back with the state given (nullptr: factory settings).
// pending: the far end's bytes the program before this one took off the line but did not use.
int com_adopt(const std::string& handover, std::string& why, const modem_state* modem = nullptr,
              const std::string& pending = "");
bool com_is_open();
void set_line(int32_t uart_speed, int32_t link_speed, int stop_bits, int data_bits, int parity);
void com_putc(uint8_t b);
// Queues n bytes as com_putc does, and sends them at once from the calling thread when the
// line's I/O thread is not busy with the device: a protocol's block or answer leaves in one
// piece, without waiting for that thread to wake.
void com_write(const uint8_t* p, size_t n);
uint8_t com_getc();
bool com_rx_ready();  // a byte waits in the receive ring
// The received bytes in one piece of the ring (up to its wrap), at most max: *p points at
// them (stripped to 7 bits when the line says so). They stay in the ring until handed back
// with com_rx_consume (the first n of them), which frees them in one step and sends the XON
// once the ring has drained below its low-water mark, as com_getc does byte by byte. A run
// that someone else took meanwhile (a read or a flush while it was being shown) is not
// taken twice.
size_t com_rx_run(const uint8_t** p, size_t max);
void com_rx_consume(const uint8_t* run, size_t n);
void com_flush_rx();
// Waits until the transmit ring is empty, at most as long as the queued bytes need at the
// line speed plus a second (drain_limit_ms); what is left then is dropped.
void com_drain_tx();
int drain_limit_ms(int queued, int32_t speed);
void discard_tx();  // drop everything queued for sending
void com_drain_tx_flush_rx();
void flow_watchdog();
// The next received byte, or -1; the main loop's poll runs either way (line_seams.poll).
int rx_poll();
void flow_reset();
void xoff_honour_set(bool on);
bool carrier_present();
void dtr_drop();
void dtr_raise();
void dtr_set(bool on);  // without the waits (shutdown)
void host_send(const char* text);
void send_break();
// Set by whatever uses the line or the keyboard; the idle timer (the screen blanker) clears
// it when it looks.
extern int16_t activity_flag;
int tx_pending();  // bytes queued in tx_ring
int tx_room();     // bytes com_putc takes now without waiting

// Speed code of the driver's table (300 -> 2 ... 115200 -> 10; others 4).
int speed_code(int32_t speed);
// "%5ld", or "115k " above 99999.
void format_speed(int32_t speed, char out[6]);

// What the line asks of the layers above it, installed by wire_components; each may stay
// nullptr (nothing is asked):
struct line_seams_t {
    // Every character shown online and every host_send text, for the capture.
    void (*capture)(uint8_t c) = nullptr;
    // The Break pop-up: open while send_break holds the line in break, closed after.
    void (*break_popup)(bool open) = nullptr;
    // Asked every 33 ms while com_putc waits on a full ring; true: give up on the byte (the
    // user wants out). nullptr: just wait.
    bool (*wait)() = nullptr;
    // The dialing engine's bookkeeping when hang_up ends a call.
    void (*disconnect)() = nullptr;
    // The log writer: the performance rating's log line, already formatted.
    void (*perf_log)(const char* line) = nullptr;
    // The main loop's poll (status line, timers) while the line is read; activity 1 when a
    // byte came.
    void (*poll)(int activity) = nullptr;
};
extern line_seams_t line_seams;

// Tests: open the port on a device made by the caller instead of the settings.
int com_open_device(std::unique_ptr<line_device> dev);
