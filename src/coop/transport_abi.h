/* The co-op transport module's C interface: the functions a transport module exports, for
 * interface versions 1, 2 and 3. The launcher binds them by name; a transport module (the fake
 * one of the tests included) defines them. Texts are NUL-terminated UTF-8; buffers belong to the
 * caller and are zero-filled before each call; results and lengths are 32-bit integers.
 *
 * Version 1: the core set, one session at a time.
 * Version 2: the core set plus StartHostV2, StartJoinV2, ReadSignal, SubmitSignal and
 *            ReadPeerEvent, one session at a time.
 * Version 3: the core set plus the handle functions (HostOpen ... RemovePeerH). */
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#define VELMORA_TRANSPORT_CALL __cdecl
#else
#define VELMORA_TRANSPORT_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Every version. */
uint32_t VELMORA_TRANSPORT_CALL VelmoraTransport_AbiVersion(void);
/* Non-zero on success; on failure the buffer may hold a message. */
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_Initialize(char* error, int32_t error_length);
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_NetworkingReady(void);
/* 0 when the module has no peer id. */
uint64_t VELMORA_TRANSPORT_CALL VelmoraTransport_PeerId(void);
/* Ends the module's own worker before it returns. */
void VELMORA_TRANSPORT_CALL VelmoraTransport_Shutdown(void);
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_StartHost(const char* admission_key,
                                                          const char* bridge_config,
                                                          const char* capability,
                                                          const char* ticket, char* error,
                                                          int32_t error_length);
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_StartJoin(const char* first, const char* second,
                                                          const char* third, char* error,
                                                          int32_t error_length);
/* 0 timed out; 1 ready (the buffer holds the readiness line); else failed (detail). */
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_WaitReady(uint32_t timeout_ms, char* text,
                                                          int32_t text_length);
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_SessionRunning(void);
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_LastSessionResult(void);
void VELMORA_TRANSPORT_CALL VelmoraTransport_StopSession(void);
/* 1 when a diagnostic line was written. */
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_ReadDiagnostic(char* text, int32_t text_length);

/* Version 2. */
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_StartHostV2(const char* first, const char* second,
                                                            const char* third, const char* fourth,
                                                            const char* fifth, char* error,
                                                            int32_t error_length);
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_StartJoinV2(const char* first, const char* second,
                                                            const char* third, const char* fourth,
                                                            char* error, int32_t error_length);
/* 1 when a signal was written; -1 when the module failed. */
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_ReadSignal(char* account, int32_t account_length,
                                                           char* kind, int32_t kind_length,
                                                           char* data, int32_t data_length);
/* 1 when accepted. */
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_SubmitSignal(const char* sender_account,
                                                             const char* kind, const char* data);
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_ReadPeerEvent(char* text, int32_t text_length);

/* Version 3: sessions by handle (above 0). */
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_HostOpen(const char* first, const char* second,
                                                         const char* third,
                                                         const char* fourth_or_null,
                                                         const char* fifth, char* error,
                                                         int32_t error_length);
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_JoinOpen(const char* first, const char* second,
                                                         const char* third, const char* fourth,
                                                         char* error, int32_t error_length);
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_WaitReadyH(int32_t handle, uint32_t timeout_ms,
                                                           char* text, int32_t text_length);
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_SessionRunningH(int32_t handle);
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_StopSessionH(int32_t handle);
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_LastSessionResultH(int32_t handle);
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_ReadSignalH(int32_t handle, char* account,
                                                            int32_t account_length, char* kind,
                                                            int32_t kind_length, char* data,
                                                            int32_t data_length);
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_SubmitSignalH(int32_t handle,
                                                              const char* sender_account,
                                                              const char* kind, const char* data);
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_ReadPeerEventH(int32_t handle, char* text,
                                                               int32_t text_length);
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_ReadDiagnosticH(int32_t handle, char* text,
                                                                int32_t text_length);
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_AddPeerH(int32_t handle, const char* account,
                                                         uint64_t peer_id,
                                                         const char* transport_key);
int32_t VELMORA_TRANSPORT_CALL VelmoraTransport_RemovePeerH(int32_t handle, const char* account,
                                                            const char* reason);

#ifdef __cplusplus
}
#endif
