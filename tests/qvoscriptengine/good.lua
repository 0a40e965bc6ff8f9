good_chunk_value = 6 * 7
