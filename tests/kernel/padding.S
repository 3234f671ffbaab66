/* Padding of the large test kernel: generated data, placed behind the code and read-only data
 * so that the image's CRC covers it. */
	.section .padding, "a"
	.incbin	KOVRA_PADDING_FILE
