/*
 * Turns the command line into an Options value in one pass from left to right. parseOptions()
 * compares an argument with the known names, and an option with a value pulls in the next argument
 * through a lambda that moves the loop index on. The converters above it check text and range
 * before narrowing, and name the option when they throw. The address, the line speed and the flash
 * range are judged after the loop. main() catches only std::invalid_argument around this call, so
 * mistakes in the input have to be thrown as that type.
 */
#include "options.h"

#include "name_list.h"
#include "text.h"

#include <charconv>
#include <stdexcept>

namespace drivesim {

namespace {

// Reads an unsigned number and throws unless it is at most max, which is itself allowed. There is
// no lower limit: 0 passes, and the options that must refuse it do so on their own. Callers narrow
// the result with a cast, so max has to fit the type they cast to, such as 255 for the 8-bit
// address.
std::uint64_t number(const std::string& option, const std::string& text, std::uint64_t max) {
    const auto value = parseNumber(text);
    if (!value || *value > max)
        throw std::invalid_argument(option + ": bad value '" + text + "'");
    return *value;
}

// Reads FIRST:LAST for the four free memory areas and for --flash. The order of the two ends is
// not compared here, as the documented default of --system-end, 0xDFFF:0, has the higher value
// first. Only --flash gets an order check, after the parse loop.
Region region(const std::string& option, const std::string& text) {
    const auto range = parseRange(text);
    // Compared before the casts below, because 0x100000000 cast to 32 bits is 0 and would pass as
    // a valid end.
    if (!range || range->first > 0xFFFFFFFFULL || range->second > 0xFFFFFFFFULL)
        throw std::invalid_argument(option + ": expected FIRST:LAST, got '" + text + "'");
    return {static_cast<std::uint32_t>(range->first), static_cast<std::uint32_t>(range->second)};
}

// Reads two versions in tenths, so 10:30 means 1.0 to 3.0. The limit depends on the register
// behind the option: --accepted allows 0xFFFF, while --hw-range allows 0xFF because register 70017
// carries its versions in one byte each. The casts to 16 bits lose nothing as long as max is at
// most 0xFFFF.
VersionRange versions(const std::string& option, const std::string& text, std::uint64_t max) {
    const auto range = parseRange(text);
    if (!range || range->first > max || range->second > max)
        throw std::invalid_argument(option + ": expected LOWEST:HIGHEST (tenths, up to " +
                                    std::to_string(max) + "), got '" + text + "'");
    return {static_cast<std::uint16_t>(range->first), static_cast<std::uint16_t>(range->second)};
}

// Turns decimal seconds into whole milliseconds; 0 and 3600 are both accepted. std::from_chars()
// ignores the locale, so 0.25 is read the same way everywhere, and it takes no leading blank or
// plus sign.
std::chrono::milliseconds seconds(const std::string& option, const std::string& text) {
    double value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // end must be the end of the text, or "5s" would be read as 5. The range is tested as "not
    // inside" because from_chars() accepts "nan" and comparisons with a NaN are false: a test for
    // below 0 or above 3600 would let it through.
    if (ec != std::errc() || end != text.data() + text.size() || !(value >= 0 && value <= 3600))
        throw std::invalid_argument(option + ": expected seconds from 0 to 3600, got '" + text +
                                    "'");
    // The cast cuts off the fraction, so adding 0.5 first rounds to the nearest millisecond:
    // 0.0006 s is 0.6 ms, plus 0.5 makes 1.1, which gives 1 ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(value * 1000 + 0.5));
}

// Loads the file while the options are still being parsed, so a bad list ends the program before
// main() creates the drive or the pseudo-terminal.
NameList nameList(const std::string& option, const std::string& path) {
    try {
        return loadNameList(path);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(option + ": " + e.what());
    }
}

} // namespace

// Walks the arguments once. An option given twice takes its last value, so --full-id followed by
// --no-full-id leaves it off, and one that is not given keeps the default in Options. Names are
// matched whole: "--address 5" works, "--address=5" is an unknown option. --help only sets a flag
// and parsing goes on, so a wrong option after it still throws, and main() then prints the error
// instead of the help.
Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    // The index also moves inside value(). For the arguments --address, 5, --echo it starts at 0,
    // value() moves it to 1 and the loop's own step lands on 2, so the 5 is not taken for an
    // option.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the argument after the option and steps over it. A branch must call it once per
        // value, since a second call would consume the next option. The text is not inspected:
        // "--link --echo" makes "--echo" the link path. Returning a reference works because args
        // is not changed during parsing.
        const auto value = [&]() -> const std::string& {
            // Tested before the index moves, so an option at the very end throws under its own
            // name instead of reading past the vector.
            if (i + 1 >= args.size())
                throw std::invalid_argument(a + ": value missing");
            return args[++i];
        };
        // Reads a value for a field of 16 bits or less. max must not exceed 0xFFFF, or the cast
        // would drop the high bits without an error. The --address branch passes 255 and narrows
        // once more to 8 bits.
        const auto word = [&](std::uint64_t max) {
            const std::string& text = value();
            return static_cast<std::uint16_t>(number(a, text, max));
        };
        // An argument that matches no branch ends at the throw in the last one. --programs stops
        // at 0xFFFE because register 40152 reads N+1, and 0xFFFF is the highest value a 16-bit
        // register can show. The index into freeMemory is the kind number of register 70013: 0 for
        // --free, 1 for --ram, 2 for --eeprom and 3 for --system-end. A new option needs a branch
        // here and an entry in helpText(), which is not derived from this chain.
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
        else if (a == "--accepted")
            o.drive.accepted = versions(a, value(), 0xFFFF);
        else if (a == "--hw-range")
            o.drive.hardwareRange = versions(a, value(), 0xFF);
        else if (a == "--no-system-end")
            o.drive.systemEnd = false;
        else if (a == "--running")
            o.drive.running = true;
        else if (a == "--erase-time")
            o.drive.eraseTime = seconds(a, value());
        else if (a == "--flash")
            o.drive.flash = region(a, value());
        else if (a == "--names")
            o.drive.names = nameList(a, value());
        else if (a == "--bootstrap")
            o.drive.bootstrap = true;
        else if (a == "--silent-after")
            o.silentAfter = static_cast<std::size_t>(number(a, value(), 1'000'000));
        else if (a == "--line-time")
            o.lineTime = true;
        else if (a == "--usb-latency") {
            o.usbLatencyMs = static_cast<std::uint32_t>(number(a, value(), 255));
            // number() has no lower limit, so 0 is refused here. The throw comes at once: a later
            // --usb-latency cannot correct it, unlike --address and --baud, whose zeros are judged
            // after the loop.
            if (o.usbLatencyMs == 0)
                throw std::invalid_argument("--usb-latency: 1 to 255 ms");
        } else if (a == "--echo")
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
    // From here on the final values are checked, so "--address 0 --address 5" passes. In Modbus,
    // address 0 is for broadcast writes, which are executed but not answered; a drive with that
    // address could never reply to the PC.
    if (o.drive.address == 0)
        throw std::invalid_argument("--address: 0 is the broadcast address");
    // The time of a character is found by dividing by the speed, so it has no value at 0 bits/s.
    if (o.drive.baud == 0)
        throw std::invalid_argument("--baud: must be above 0");
    // With FIRST not above LAST, testing LAST alone against the address mask covers both ends. The
    // limit matters because SparseMemory::erase() masks its bounds: 0:0x1000000 would shrink there
    // to 0:0, a single byte, and a FIRST above LAST would erase nothing. The flash range is also
    // tested when --flash is not given.
    if (o.drive.flash.first > o.drive.flash.last || o.drive.flash.last > SparseMemory::kAddressMask)
        throw std::invalid_argument("--flash: FIRST must not be above LAST, both below 0x1000000");
    // help may be set in the result. main() looks at it before anything else and then starts no
    // drive.
    return o;
}

// Returns a string literal, so the pointer stays valid for the whole run and the caller frees
// nothing. Limits and defaults are written out by hand in the text: changing one in parseOptions()
// or in the option defaults needs the same change here.
const char* helpText() {
    // A raw literal ends at the first closing parenthesis that is directly followed by a double
    // quote, so the text must not contain that pair; quotes on their own need no escape. The text
    // starts right after the opening parenthesis, as a line break there would be printed. main()
    // writes it with fputs(), so a percent sign needs no doubling.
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
                         and 7 have it. Without it 40231, 40230, 40140, 40141, 40142,
                         40143, 40152, 70013, 70017 and 40031 answer exception 2.
  --accepted LO:HI       40142/40143, the lowest and highest system code version the drive
                         accepts, tenths (without it both answer exception 2)
  --hw-range LO:HI       70017, the lowest and highest hardware version, tenths, up to 255
                         each (default 10:30)
  --no-system-end        kind 3 of 70013 answers exception 2
  --running              the drive is not OFF: 70004 answers exception 7 (see `run`)
  --erase-time SECONDS   how long an erase takes, 0 to 3600, decimals allowed (default 1)
  --flash FIRST:LAST     the flash that an erase sets to 0xFF (default 0:0x3FFFF)
  --bootstrap            start in the bootstrap loader (see below)
  --names FILE           the drive's function block and system variable names, from a name
                         list (format below); without it the drive has none of either
  --silent-after N       fall silent for good after N answered requests, as after a power
                         cut (see `silent after`)
  --line-time            emulate the line at the current speed (11 bits per byte): a request
                         counts as complete only once its bytes have crossed the line from its
                         first byte on, and its reply goes out once its own bytes have crossed
                         after that (and after earlier replies); bytes sent at another speed
                         take none of the drive's line time
  --usb-latency MS       deliver replies as a USB serial adapter with this latency timer (1 to
                         255 ms) does: held in the adapter until its timer, which runs
                         every MS ms, next runs out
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
selecting the kind (kind x 256 + 1); 70017 (count 1) the lowest and highest hardware
version, one byte each; 40142/40143 with --accepted.
Names (function 3; the count field carries a parameter, the reply has a length of its own;
a number beyond the list answers exception 2): 70014 (count 1) the number of blocks, 2 bytes
most significant first; 70005 (count 1) the number of system variables, 2 bytes most
significant first, then 2 zero bytes, then the number of blocks again; 70016 (count = block
number from 0) the block's name and a zero byte; 70015 (count = block number) the block's
value, 4 bytes least significant first, then the block number, 2 bytes least significant
first; 70008 (count = variable number from 0) the variable's name and a zero byte.
70005 and 70006 written together (function 16, two registers) register a program: the four
data bytes are its start address, least significant first. The write is answered, kept for
`registrations`, reported as an event, and adds one to the programs of 40152.
70004 erase (write 1): exception 7 while the drive is not OFF; otherwise the first write
sets the flash to 0xFF, clears the programs (40152 reads 1) and starts an erase of
--erase-time, writes during it are accepted, and the first write after it answers
exception 2 (erase complete), which ends the cycle.
70006 end of download (write 1, one register): answered, then the drive restarts with its
new firmware at its power-on speed, memory pointer 0.
Exceptions: 1 unknown function, 2 unknown register, 3 bad count or value, 6 busy,
7 refused. Frames with a bad CRC, for another address, or sent while the PC side's speed
differs from the drive's are ignored; address 0 is a broadcast write, executed and never
answered.

Bootstrap loader (--bootstrap or `bootstrap`): deaf to Modbus, listening at the power-on
speed. A burst of bytes that are all 0x00 (a wake-up byte on its own: a pseudo-terminal
does not show parity, and a Modbus frame has other bytes in its burst) is answered with
0xC5; the next 1824 bytes are the download program's stream, kept for `bootstream`. Then
the download program runs: Modbus at address 10 and the power-on speed, knowing only
70001, 70002, 70004 (the drive counts as OFF), 70006 (restart into the firmware at
--address) and 40031; any other register answers exception 2.

Event lines, printed on stdout on their own between command answers, start with "EVENT ":
  EVENT BOOTSTRAP 1824 BYTES   the loader has taken the stream; the download program runs
  EVENT RESTART <baud>         the drive has restarted after 70006, at its power-on speed
  EVENT REGISTER 0x<8 hex>     a program has been registered with this start address
  EVENT RXBYTES <n>            the bytes heard have reached the count of `notify rxbytes`
  EVENT REQUEST <reg>          the request of `notify at` has been taken

Commands on stdin, one per line; each ends with "OK" or "ERR <reason>" on stdout:
  drop N            do not answer the next N requests (they are executed, the reply is lost)
  badcrc N          corrupt the CRC of the next N replies
  noise N           send N bytes of noise instead of the next reply
  busy N            answer the next N requests with exception 6 (not executed)
  exception C N     answer the next N requests with exception code C (not executed)
  exception C N at REG [after K]
                    the same for the N requests to register REG (read or write) that
                    follow the next K ones to it; other requests are not counted
  drop N at REG [after K]
                    drop the replies to N requests to register REG after the next K
  badcrc N at REG [after K]
                    corrupt the CRC of the replies to N requests to register REG after
                    the next K (the requests are executed)
  shortread BYTES at REG [after K]
                    the read (function 3) of register REG that follows the next K reads
                    of it is executed (the memory pointer moves as for the whole read)
                    but answered with only its first BYTES data bytes, byte count BYTES
                    and a good CRC; writes to REG are not counted
  wrongbyte at 70002 [after K]
                    the write to the memory window that follows the next K writes to it
                    is executed and answered as usual, but the first byte it stored is
                    kept inverted (XOR 0xFF), which only reading the memory shows; reads
                    of 70002 are not counted
  silent on|off     stop or resume answering entirely (requests are not executed, the
                    bootstrap loader hears nothing)
  silent after N    answer N more requests, then fall silent for good
  run on|off        the drive running (not OFF) or off
  bootstrap         enter the bootstrap loader
  bootstream        prints "BOOTSTREAM <hex bytes>", the stream the loader has taken
  set REG VALUE     set a holding register (set 40613 0x0105); 40031 changes the speed now
  get REG           prints "VALUE <n>"
  reply HEX...      send these raw bytes (no CRC added) as the reply to the next request,
                    which is not executed
  notify rxbytes N  print "EVENT RXBYTES <n>" once the bytes heard from the PC side
                    (RXBYTES of stats) reach N, at once if they have; one count at a time.
                    The frames those bytes complete have been taken by then
  notify at REG [after K]
                    print "EVENT REQUEST <REG>" once the request to register REG (read or
                    write, for this drive, heard at its speed with a good CRC) that follows
                    the next K ones to it has been taken, whatever fault took it; the
                    event comes before its reply is sent. One request at a time
  mem ADDR LEN      prints "MEM <hex bytes>" from drive memory (LEN up to 65536)
  poke ADDR HEX...  write bytes into drive memory
  stats             prints "RX <frames received> TX <frames sent> BAUD <current speed>
                    RXBYTES <bytes received> TXBYTES <bytes sent> LINESEC <seconds>";
                    RX counts frames heard at the drive's speed with a good CRC (for any
                    address), TX the replies written to the line; RXBYTES every byte heard,
                    TXBYTES every reply byte written, LINESEC what all of them take on a
                    line (11 bits per byte) at the speeds they crossed at; then
                    "GAPSEC <seconds>", the silence a master owes before each of the RX
                    frames (as for EARLY below), so LINESEC + GAPSEC is a real line's time;
                    "MEMWRITES <n>", the writes to the memory window (70002) the drive has
                    executed, so a test can see that nothing reached the memory, and
                    "WRITES <n>", every write request (function 16) heard for this drive
                    or broadcast, executed, refused or answered with a fault, and
                    "EARLY <n>", the requests (good CRC, any address) whose first byte
                    came sooner after the end of the drive's last reply than the silence a
                    master owes: 3.5 characters of 11 bits, 1.75 ms above 19200 bit/s, at
                    the drive's speed. The end is when the reply was written, with
                    --line-time when its last byte is due to leave; the frame log marks
                    each such request with its gap
  registrations     prints "REGISTRATIONS" and the start address of every registration so
                    far, oldest first, each as 0x and eight hex digits
  unplug            pull the adapter out: the PC side's device hangs up and goes away
                    (the --link name with it); the drive keeps its memory, speed and faults
  plug              put it back as a new device, prints "PTY <path>"; --link is pointed
                    at the new device, so the PC finds it again under that name
  save              save memory to --memory-file
  quit              save memory (with --memory-file) and exit
When several faults are queued, one takes each request, in this order: silent, a fault
aimed at its register (at REG, shortread and wrongbyte; the first given first), reply,
busy/exception (in the order given), drop, noise, badcrc.

Name list (--names FILE), one entry per line, words separated by spaces or tabs:
  # a comment line (empty lines are ignored too)
  block NAME VALUE  a function block and its 32-bit value (decimal, negative decimal for
                    the two's complement, or 0x hex)
  variable NAME     a system variable
Blocks and variables are numbered from 0 in file order, each kind on its own; up to 65535
of each. A name is one word of 1 to 200 bytes, sent as written. The demo's list is
drive_sim/names/demo-names.txt in the source tree.
)";
}

} // namespace drivesim
