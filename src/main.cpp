// vxcomm: entry, start-up, the main loop and shutdown.
#include <unistd.h>

#include <cstdio>

#include "core/cmdline.h"
#include "core/startup.h"
#include "platform/frontend.h"
#include "platform/speaker.h"

int main(int argc, char** argv) {
    if (command_line_exit_early(argc, argv, stdout)) return 0;
    std::unique_ptr<frontend> tty;
    if (isatty(0) && isatty(1)) {
        tty = make_tty_frontend();
        if (!tty) return 1;  // said why; the terminal is as it was
    }
    if (tty) frontend_install(tty.get());
    speaker_install(make_alsa_speaker());  // the speaker lives as long as the program
    if (program_startup(argc, argv) != 0) return 1;
    main_loop();
    program_shutdown();
    fe().shutdown();
    frontend_install(nullptr);
    return 0;
}
