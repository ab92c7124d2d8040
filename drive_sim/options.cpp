#include "options.h"

#include "text.h"

#include <stdexcept>

namespace drivesim {

namespace {

std::uint64_t number(const std::string& option, const std::string& text, std::uint64_t max) {
    const auto value = parseNumber(text);
    if (!value || *value > max)
        throw std::invalid_argument(option + ": bad value '" + text + "'");
    return *value;
}

Region region(const std::string& option, const std::string& text) {
    const auto range = parseRange(text);
    if (!range || range->first > 0xFFFFFFFFULL || range->second > 0xFFFFFFFFULL)
        throw std::invalid_argument(option + ": expected FIRST:LAST, got '" + text + "'");
    return {static_cast<std::uint32_t>(range->first), static_cast<std::uint32_t>(range->second)};
}

} // namespace

Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw std::invalid_argument(a + ": value missing");
            return args[++i];
        };
        const auto word = [&](std::uint64_t max) {
            const std::string& text = value();
            return static_cast<std::uint16_t>(number(a, text, max));
        };
        if (a == "--help" || a == "-h")
            o.help = true;
        else if (a == "--link")
            o.link = value();
        else if (a == "--address")
            o.drive.address = static_cast<std::uint8_t>(word(255));
        else if (a == "--identity")
            o.drive.identity = word(0xFFFF);
        else if (a == "--current")
            o.drive.current = word(0xFFFF);
        else if (a == "--voltage")
            o.drive.voltage = word(0xFFFF);
        else if (a == "--sw")
            o.drive.software = word(0xFFFF);
        else if (a == "--hw")
            o.drive.hardware = word(0xFFFF);
        else if (a == "--programs")
            o.drive.programs = word(0xFFFE);
        else if (a == "--free")
            o.drive.freeMemory[0] = region(a, value());
        else if (a == "--ram")
            o.drive.freeMemory[1] = region(a, value());
        else if (a == "--eeprom")
            o.drive.freeMemory[2] = region(a, value());
        else if (a == "--system-end")
            o.drive.freeMemory[3] = region(a, value());
        else if (a == "--baud")
            o.drive.baud = static_cast<std::uint32_t>(number(a, value(), 4'000'000));
        else if (a == "--no-speed-register")
            o.drive.speedRegister = false;
        else if (a == "--max-baud")
            o.drive.maxBaud = static_cast<std::uint32_t>(number(a, value(), 4'000'000));
        else if (a == "--full-id")
            o.drive.fullIdentification = true;
        else if (a == "--no-full-id")
            o.drive.fullIdentification = false;
        else if (a == "--line-time")
            o.lineTime = true;
        else if (a == "--echo")
            o.echo = true;
        else if (a == "--memory-file")
            o.memoryFile = value();
        else if (a == "--log")
            o.logFile = value();
        else if (a == "--verbose")
            o.verbose = true;
        else
            throw std::invalid_argument("unknown option '" + a + "' (see --help)");
    }
    if (o.drive.address == 0)
        throw std::invalid_argument("--address: 0 is the broadcast address");
    if (o.drive.baud == 0)
        throw std::invalid_argument("--baud: must be above 0");
    return o;
}

const char* helpText() {
    return R"(Usage: drive-sim [OPTION]...
A simulated motor drive answering Modbus RTU (functions 3 and 16) on a pseudo-terminal.
Once ready it prints "PTY <slave device>" on stdout; the PC side opens that device.
It runs until SIGTERM, SIGINT or the `quit` command; end of input on stdin is ignored.

Options (numbers are decimal or 0x hex):
  --link PATH            also make PATH a symlink to the slave device (removed at exit)
  --address N            Modbus slave address, 1 to 255 (default 1)
  --identity N           register 40613; its high byte is the drive type (default 0x0401)
  --current N            40231, rated current x10 (default 125)
  --voltage N            40230, rated voltage (default 400)
  --sw N                 40140, software version x10 (default 21)
  --hw N                 40141, hardware version x10 (default 10)
  --programs N           programs loaded; 40152 reads N+1 (default 3)
  --free FIRST:LAST      free program memory, kind 0 of 70013 (default 0x1000:0x3FFF)
  --ram FIRST:LAST       free RAM, kind 1 (default 0x8000:0x87FF)
  --eeprom FIRST:LAST    free EEPROM, kind 2 (default 0x0000:0x03FF)
  --system-end LOW:HIGH  the two values of kind 3, the end of the system code
                         (default 0xDFFF:0)
  --baud N               power-on line speed (default 9600); the slave device starts at it
  --no-speed-register    register 40031 answers exception 2
  --max-baud N           40031 accepts every code, but the drive cannot run above N bits/s:
                         its UART hears nothing at such a speed and it keeps listening at
                         the speed it had, so a PC that comes back to that speed finds it
                         there (stats shows BAUD unchanged)
  --full-id, --no-full-id
                         force full identification on or off; by default drive types 4, 6
                         and 7 have it. Without it 40231, 40230, 40140, 40141, 40152, 70013
                         and 40031 answer exception 2.
  --line-time            a reply goes out no sooner than its bytes take at the current
                         speed (11 bits per byte)
  --echo                 echo every byte received back at once, as a two-wire line does
  --memory-file FILE     load drive memory from FILE at start (a missing file is a blank
                         memory; a file that does not load ends the program) and save it
                         at exit and on `save`
  --log FILE             log every frame received and sent, one hex line each
  --verbose              the same frame log on stderr
  --help                 this text

Registers: 40001-41000 a holding register file (identity, ratings, versions, 40152);
40031 line speed code (0 2400, 1 4800, 2 9600, 3 19200, 4 38400, 8 56000; any other
value: exception 3), answered at the old speed, then the drive listens at the new one;
70001 memory pointer (two registers: page, offset); 70002 memory window (reads and writes
2 bytes per register at the pointer and advances it); 70013 free memory, the count field
selecting the kind (kind x 256 + 1). Exceptions: 1 unknown function, 2 unknown register,
3 bad count or value, 6 busy. Frames with a bad CRC, for another address, or sent while
the PC side's speed differs from the drive's are ignored; address 0 is a broadcast write,
executed and never answered.

Commands on stdin, one per line; each ends with "OK" or "ERR <reason>" on stdout:
  drop N            do not answer the next N requests (they are executed, the reply is lost)
  badcrc N          corrupt the CRC of the next N replies
  noise N           send N bytes of noise instead of the next reply
  busy N            answer the next N requests with exception 6 (not executed)
  exception C N     answer the next N requests with exception code C (not executed)
  silent on|off     stop or resume answering entirely (requests are not executed)
  set REG VALUE     set a holding register (set 40613 0x0105); 40031 changes the speed now
  get REG           prints "VALUE <n>"
  reply HEX...      send these raw bytes (no CRC added) as the reply to the next request,
                    which is not executed
  mem ADDR LEN      prints "MEM <hex bytes>" from drive memory (LEN up to 65536)
  poke ADDR HEX...  write bytes into drive memory
  stats             prints "RX <frames received> TX <frames sent> BAUD <current speed>";
                    RX counts frames heard at the drive's speed with a good CRC (for any
                    address), TX the replies written to the line
  save              save memory to --memory-file
  quit              save memory (with --memory-file) and exit
When several faults are queued, one takes each request, in this order: silent, reply,
busy/exception (in the order given), drop, noise, badcrc.
)";
}

} // namespace drivesim
