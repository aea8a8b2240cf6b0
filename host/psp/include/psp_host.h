/* What the engine hands to the host layer at start-up (no console call). */
#ifndef VANTOR_HOST_PSP_PSP_HOST_H
#define VANTOR_HOST_PSP_PSP_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

/* Functions run by sceKernelExitGame(WithStatus) and by the second exit
   signal, in registration order, before the process ends with _exit (no
   static destructors run). Used to flush the log sinks. At most 16. */
int pspHostRegisterExitFlush(void (*flush)(void));

#ifdef __cplusplus
}
#endif

#endif
