/* Compiled twice by the lookup test: against hidapi_headers (PROBE_HEADERS_ONLY) and against
 * updater_hidapi. EXPECTED_HEADER names the stand-in whose hidapi.h must be the one found. */
#include <hidapi.h>

#ifndef STAND_IN_HEADER_FROM
#error "a hidapi.h other than the stand-in's was found"
#elif STAND_IN_HEADER_FROM != EXPECTED_HEADER
#error "the hidapi.h of the other lookup was found"
#endif

#ifdef STAND_IN_BACKEND_LIBUSB
#error "the libusb backend was taken"
#endif

#ifdef PROBE_HEADERS_ONLY
#ifdef STAND_IN_BACKEND_HIDRAW
#error "hidapi_headers brings the library along, not only its include directory"
#endif
#else
#ifndef STAND_IN_BACKEND_HIDRAW
#error "updater_hidapi does not bring the hidraw backend"
#endif
#endif

int probe(void)
{
    return STAND_IN_HEADER_FROM;
}
