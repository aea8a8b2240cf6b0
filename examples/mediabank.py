# Media lookups of the skin's entries: here an entry is already the media.
class MediaBank(object):
    def getMedia(self, entry, unused, forceLoad):
        return entry
