parts = []
n = 0
while n < 1000000:
    parts.append("ab")
    n = n + 1
s = "".join(parts)
