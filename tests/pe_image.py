"""A PE image read whole, for the checks that write faulty copies of the DLL."""
import struct


class Image:
    def __init__(self, path):
        self.bytes = bytearray(open(path, 'rb').read())
        pe = self.u32(60)
        self.optional = pe + 24
        table = self.optional + self.u16(pe + 20)
        self.sections = [table + 40 * i for i in range(self.u16(pe + 6))]

    def u16(self, at):
        return struct.unpack_from('<H', self.bytes, at)[0]

    def u32(self, at):
        return struct.unpack_from('<I', self.bytes, at)[0]

    def put32(self, at, value):
        struct.pack_into('<I', self.bytes, at, value)

    def file(self, rva):
        """The file offset of an address of the image."""
        for at in self.sections:
            if self.u32(at + 12) <= rva < self.u32(at + 12) + max(self.u32(at + 8), self.u32(at + 16)):
                return rva - self.u32(at + 12) + self.u32(at + 20)
        raise SystemExit('address %#x in no section' % rva)

    def write(self, path):
        open(path, 'wb').write(self.bytes)
