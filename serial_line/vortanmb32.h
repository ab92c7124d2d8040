/*
 * libvortanmb32: raw serial port access and a small Modbus RTU master.
 *
 * Port number n names a device, looked up afresh at every open, the first found of:
 *   - the environment variable VORTANMB32_COM<n>, when set and not empty;
 *   - the user's map file $XDG_CONFIG_HOME/vortanmb32/ports.conf (XDG_CONFIG_HOME defaults to
 *     $HOME/.config);
 *   - the system's map file /etc/vortanmb32/ports.conf, or the file VORTANMB32_SYSTEM_PORTS
 *     names when it is set;
 *   - /dev/ttyS<n-1>.
 * A map file holds lines "COM<n> = <device> [options]"; '#' starts a comment. The one option
 * is the RS-485 direction control: rts=toggle (RTS high while sending), rts=toggle-low (RTS
 * low while sending) or rts=off (the port's RS-485 mode is left alone, for RS-232 and for
 * adapters that switch by themselves). Without one, RTS goes high while sending wherever the
 * driver offers RS-485, and ports without it are used as they are. A bad line is skipped and
 * listed by PORT_MAP_PROBLEMS.
 * Every function returns a 32-bit integer and only reports through it and the texts below: the
 * library prints and logs nothing. Calls on one handle or channel must come from one thread at
 * a time; the Modbus tables are shared by the whole process.
 */
#ifndef VORTANMB32_H
#define VORTANMB32_H

#include <stdint.h>

#if defined(VORTANMB32_BUILDING)
#define VORTANMB32_API __attribute__((visibility("default")))
#else
#define VORTANMB32_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Character level: the caller owns every handle that INITSERIAL hands out.
 * A handle is the port's descriptor number. The functions taking a handle accept only the
 * handles this loaded library opened and has not closed yet: for any other number (never a
 * handle, already closed, or a descriptor the process opened elsewhere, a pipe say) each of
 * them returns -1 and touches nothing. Different handles may be used from different threads
 * at once. A library unloaded and loaded again knows none of the handles it gave out before:
 * those are closed with close(). ---- */

/* Opens port 1..99 for exclusive use (a second open, in any process, fails), raw, no flow
 * control, DTR on, both queues purged, the RS-485 direction control of the port map applied,
 * and a USB adapter's latency timer set to 1 ms where its driver offers one that may be
 * written. dataBits 5..8 (low 8 bits taken); stopBits 2 gives two stop bits, anything else
 * one; parity 1 odd, 2 even, anything else none. Any speed above 0.
 * Returns the handle, or -1 with nothing left open; PORT_OPEN_REPORT tells why, or after
 * success what the open changed. */
VORTANMB32_API int32_t INITSERIAL(int32_t port, int32_t baud, int32_t dataBits, int32_t stopBits,
                                  int32_t parity);

/* Drops DTR, discards both queues (unsent bytes are lost) and closes the handle, which is no
 * handle any more from then on. Returns 1 when the handle was closed, 0 when closing failed,
 * -1 for a handle that is not an open port of this library. */
VORTANMB32_API int32_t CLOSESERIAL(int32_t handle);

/* Never waits. Returns 0 and stores one received byte (0..255) at *value, or leaves *value
 * unchanged and returns 1 when no byte is waiting or the read failed, -1 for a handle that is
 * not an open port of this library. */
VORTANMB32_API int32_t GET_CHAR(int32_t handle, int32_t* value);

/* Never waits. Takes up to count received bytes that are already waiting, stores them at
 * bytes[0..] in the order received and returns how many (0 when none is waiting, for a count
 * of 0, or when the read failed). -1 for a count below 0, for a NULL bytes with a count above
 * 0, or for a handle that is not an open port of this library. GET_CHAR's bulk form: a reply
 * comes in with one call instead of one per byte. */
VORTANMB32_API int32_t GET_CHARS(int32_t handle, uint8_t* bytes, int32_t count);

/* Writes all count bytes, waiting for room in the driver's queue as needed.
 * Returns count (0 for a count of 0), or -1 on failure or for a handle that is not an open
 * port of this library. */
VORTANMB32_API int32_t WRITECOMM(int32_t handle, const uint8_t* bytes, int32_t count);

/* Discards every received byte not yet taken; bytes being sent are left alone.
 * Returns 1 on success, 0 on failure, -1 for a handle that is not an open port of this
 * library. */
VORTANMB32_API int32_t FLUSHCOMM(int32_t handle);

/* Returns 1 when the driver's transmit queue is empty, else 0; also 1 when the queue cannot be
 * read. -1 for a handle that is not an open port of this library. */
VORTANMB32_API int32_t OUTPUT_GONE(int32_t handle);

/* Returns 4096 minus the bytes in the driver's transmit queue (0 when more are queued), or -1
 * when the queue cannot be read or for a handle that is not an open port of this library. */
VORTANMB32_API int32_t ROOMINOUTPUT(int32_t handle);

/* ---- Ports and what their opening found. The texts are written as snprintf writes: at most
 * size - 1 characters and a terminating zero (nothing at all for a size of 0, which a NULL
 * buffer must have), and the result is the length the whole text needs without the zero, so a
 * result of size or more means it was cut. ---- */

/* Where port 1..99 leads now, as INITSERIAL would resolve it: the device path into device and
 * the map line's options into options ("rts=toggle-low"; empty without options or when the
 * device comes from VORTANMB32_COM<n> or the default). Returns the longer of the two lengths
 * needed, or -1 for a port outside 1..99, a device path longer than PATH_MAX, a size below 0
 * or a NULL buffer with a size above 0. */
VORTANMB32_API int32_t PORT_DEVICE(int32_t port, char* device, int32_t deviceSize, char* options,
                                   int32_t optionsSize);

/* The problems of the map files, one per line ('\n' between them): "<file>:<line>: <why>, line
 * skipped: <the line>" for a line that was not used, "<file>: <why>" for a file that cannot be
 * read. Empty when the files are sound or absent. Returns the length needed, or -1 for a size
 * below 0 or a NULL text with a size above 0. */
VORTANMB32_API int32_t PORT_MAP_PROBLEMS(char* text, int32_t size);

/* Makes "COM<port> = <device> [options]" port 1..99's line in the user's map file (the one
 * named above; its folder is made when missing): the first line the map takes for the port is
 * replaced, keeping its trailing comment, else the line is added at the end; every other line
 * and comment stays as it was. The file is replaced atomically, by a new file in the same folder
 * renamed over it (a symbolic link at its name is replaced, not written through). device is an
 * absolute path, options NULL, empty or options of a map line ("rts=off"); a line the map would
 * skip is not written. Returns 0 with the path of the file written in report, or -1 with why
 * nothing was written ("<file>: cannot be read (Permission denied), not changed", "unknown
 * option ...", ...) and the file as it was. -1 and nothing done for a report size below 0 or a
 * NULL report with a size above 0. Other programs using the library see the new line from their
 * next open on. */
VORTANMB32_API int32_t PORT_MAP_SET(int32_t port, const char* device, const char* options,
                                    char* report, int32_t reportSize);

/* The report of the calling thread's last INITSERIAL or MODBUS_OPEN; each thread has its own.
 * After a failed open, why: "<device>: No such file or directory", "<device>: held by another
 * program", "<device>: permission denied (add your user to the group 'dialout' and log in
 * again)", "<device>: line settings refused", ... After a successful open, what the open
 * changed or could not change, "<device>: " and then notes separated by "; ":
 * "latency timer 16 ms, set to 1 ms" (a USB adapter's timer was lowered), "latency timer
 * 1 ms", "latency timer 16 ms, cannot set it to 1 ms (<reason>)", "RS-485 rts=toggle-low
 * refused by the device (<reason>), the port is open without it" (an explicit direction
 * control the driver would not take; the port is open all the same). Empty after an open with
 * nothing to tell, and after a MODBUS_OPEN that shared a port already open. Returns the length
 * needed, or -1 for a size below 0 or a NULL text with a size above 0. */
VORTANMB32_API int32_t PORT_OPEN_REPORT(char* text, int32_t size);

/* ---- Modbus RTU master. Registers are numbered 40001 and up (40001 is sent as address 0).
 * Result codes: 0 answer received and correct; 1..255 the slave's exception code; -1 no
 * answer by the deadline or a wrong CRC; -2 channel not open, request refused or not
 * written; -3 (MODBUS_WAIT only) answer not complete yet. A request covers 1..127 registers
 * of slave 0..255. The deadline for the answer to start is (extraChars + 2 x count + 28)
 * character times of 11 bits after the request was written.
 * On a two-wire line the request comes back first and is skipped. Bytes that repeat the
 * request's first bytes and form a whole, correct answer by themselves count as the answer
 * once the line has been quiet for more than 3.5 character times after them: an echo would
 * have gone on. ---- */

/* The result codes by name; the numbers are those above and stay as they are. The exception
 * codes a Modbus slave may send are named too; any other 1..255 is an exception all the same. */
enum {
    VORTANMB32_OK = 0,
    VORTANMB32_NO_ANSWER = -1, /* no answer by the deadline, or a wrong CRC */
    VORTANMB32_NOT_SENT = -2,  /* channel not open, request refused or not written */
    VORTANMB32_PENDING = -3,   /* MODBUS_WAIT only: answer not complete yet */
    VORTANMB32_ILLEGAL_FUNCTION = 1,
    VORTANMB32_ILLEGAL_DATA_ADDRESS = 2,
    VORTANMB32_ILLEGAL_DATA_VALUE = 3,
    VORTANMB32_SLAVE_DEVICE_FAILURE = 4,
    VORTANMB32_ACKNOWLEDGE = 5,
    VORTANMB32_SLAVE_BUSY = 6,
    VORTANMB32_NEGATIVE_ACKNOWLEDGE = 7,
    VORTANMB32_MEMORY_PARITY_ERROR = 8,
    VORTANMB32_GATEWAY_PATH_UNAVAILABLE = 10,
    VORTANMB32_GATEWAY_TARGET_FAILED = 11
};

/* A short English text for a result code of the Modbus functions, for messages: "answer
 * received", "no answer or wrong CRC", "slave busy", ... An exception code without a name of
 * its own gives "exception from the slave", any other number "unknown result". The text is
 * static and never NULL. */
VORTANMB32_API const char* MODBUS_STRERROR(int32_t result);

/* Opens a channel on port 1..10 with 8 data bits and one stop bit. Opening a port that an open
 * channel already uses returns that channel when the speed is the same, else -1.
 * Returns the channel number (0 or more), or -1. */
VORTANMB32_API int32_t MODBUS_OPEN(int32_t port, int32_t baud, int32_t parity, int32_t extraChars);

/* Closes the channel, and its port when no channel uses it any more. Unknown or closed channels
 * are left alone. The result carries no meaning. */
VORTANMB32_API int32_t MODBUS_CLOSE(int32_t channel);

/* Reads count holding registers from reg on and stores them at values[0..count-1]; counter, when
 * not NULL, counts the values stored. Waits (sleeping, not spinning) for the answer or the
 * deadline. Returns a result code (never -3). */
VORTANMB32_API int32_t MODBUS_READ(int32_t channel, int32_t slave, int32_t reg, int32_t count,
                                   uint16_t* values, uint16_t* counter);

/* Writes count holding registers from reg on. Waits like MODBUS_READ. Returns a result code. */
VORTANMB32_API int32_t MODBUS_WRITE(int32_t channel, int32_t slave, int32_t reg, int32_t count,
                                    const uint16_t* values);

/* Sends the read request of MODBUS_READ and returns at once: 0 when it went out, else -2.
 * values and counter must stay valid until MODBUS_WAIT has returned something other than -3.
 * A new request abandons the one in flight. */
VORTANMB32_API int32_t MODBUS_READ_NWAIT(int32_t channel, int32_t slave, int32_t reg, int32_t count,
                                         uint16_t* values, uint16_t* counter);

/* Sends the write request of MODBUS_WRITE and returns at once: 0 when it went out, else -2. */
VORTANMB32_API int32_t MODBUS_WRITE_NWAIT(int32_t channel, int32_t slave, int32_t reg,
                                          int32_t count, const uint16_t* values);

/* Never waits: takes the bytes received so far and returns -3 while the answer is incomplete,
 * else the request's result code (a read answer's values are stored then). Once a result is
 * returned, further calls return it again and store nothing; -2 when no request went out. */
VORTANMB32_API int32_t MODBUS_WAIT(int32_t channel);

#ifdef __cplusplus
}
#endif

#endif /* VORTANMB32_H */
