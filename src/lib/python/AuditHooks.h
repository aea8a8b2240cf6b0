#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Whether an audit hook is set (from C or with sys.addaudithook): the
   interpreter's end calls them. The interpreter's lock is held. */
int vantorAuditHooksSet(void);

#ifdef __cplusplus
}
#endif
