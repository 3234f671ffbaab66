"""Bits of the processor registers that the test kernel reports."""


# Bits of the registers the test kernel reports.
PSR_MODE_MASK, PSR_USR, PSR_SVC, PSR_HYP = 0x1f, 0x10, 0x13, 0x1a
PSR_A, PSR_I, PSR_F, PSR_T = 1 << 8, 1 << 7, 1 << 6, 1 << 5
SCTLR_M, SCTLR_C = 1 << 0, 1 << 2
HSCTLR_M, HSCTLR_C, HSCTLR_CP15BEN, HSCTLR_TE = 1 << 0, 1 << 2, 1 << 5, 1 << 30
# The bits of HSCTLR and HCPTR that read as one: the HYP stub writes them as one.
HSCTLR_RES1, HCPTR_RES1 = 0x30c50818, 0x000033ff
# The domain access values the MMU enable routines leave: every domain a manager (the ARMv4
# routine), or domain 0 a client, so that execute-never applies, and the others managers (the
# ARMv7 routine).
DACR_V4_ENABLE, DACR_V7_ENABLE = 0xffffffff, 0xfffffffd
