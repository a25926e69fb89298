/* Transceiver library: drives the USB radio transceiver through HID reports.
 * Every function but Kavrix_create and Kavrix_destroy returns 1 on success and
 * 0 on failure; a null handle fails (and Kavrix_destroy ignores it).
 * One handle is used by one thread at a time. */
#ifndef KAVRIX_KAVRIX_H
#define KAVRIX_KAVRIX_H

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KAVRIX_API __attribute__((visibility("default")))
#else
#define KAVRIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque device object; belongs to the caller until Kavrix_destroy. */
typedef void* KavrixHandle;

/* Largest frame SetFrame sends and GetFrame accepts. */
#define KAVRIX_MAX_FRAME 270

KAVRIX_API KavrixHandle Kavrix_create(void);
KAVRIX_API void Kavrix_destroy(KavrixHandle handle);

/* Opens the first present device with these ids; the version is not used. */
KAVRIX_API bool Kavrix_Find(KavrixHandle handle, unsigned vendorId, unsigned productId, unsigned version);

KAVRIX_API bool Kavrix_SetRX(KavrixHandle handle);
KAVRIX_API bool Kavrix_SetTX(KavrixHandle handle);
/* length 0..270 */
KAVRIX_API bool Kavrix_SetFrame(KavrixHandle handle, const uint8_t* data, int length);
/* data must hold 270 bytes; fails when the device reports a longer frame */
KAVRIX_API bool Kavrix_GetFrame(KavrixHandle handle, uint8_t* data, unsigned* length);
KAVRIX_API bool Kavrix_SetState(KavrixHandle handle, uint8_t state);
KAVRIX_API bool Kavrix_GetState(KavrixHandle handle, uint8_t out[2]);
KAVRIX_API bool Kavrix_SetPreamblePattern(KavrixHandle handle, uint8_t pattern);
KAVRIX_API bool Kavrix_Execute(KavrixHandle handle, uint8_t command);

KAVRIX_API bool Kavrix_WriteReg(KavrixHandle handle, uint8_t reg, uint8_t value);
/* *out = low byte only */
KAVRIX_API bool Kavrix_ReadReg(KavrixHandle handle, uint8_t reg, uint16_t* out);
KAVRIX_API bool Kavrix_ReadReg16(KavrixHandle handle, uint8_t reg, uint16_t* out);

/* count 0..512 */
KAVRIX_API bool Kavrix_ReadConfigFlash(KavrixHandle handle, uint16_t address, uint16_t count, uint8_t* out);
KAVRIX_API bool Kavrix_WriteConfigFlash(KavrixHandle handle, uint16_t address, uint16_t count, const uint8_t* data);
KAVRIX_API bool Kavrix_EraseConfigFlash(KavrixHandle handle);
KAVRIX_API bool Kavrix_ReadDataFlash(KavrixHandle handle, uint16_t address, uint16_t count, uint8_t* out);
KAVRIX_API bool Kavrix_WriteDataFlash(KavrixHandle handle, uint16_t address, uint16_t count, const uint8_t* data);
KAVRIX_API bool Kavrix_EraseDataFlash(KavrixHandle handle);

KAVRIX_API bool Kavrix_GetRevInfo(KavrixHandle handle, uint8_t out[20]);
/* Waits up to 500 ms for an input report; copies its bytes after the id to out
 * (at most 303 bytes). */
KAVRIX_API bool Kavrix_GetReport(KavrixHandle handle, uint8_t reportId, uint8_t* out);

#ifdef __cplusplus
}
#endif

#endif
